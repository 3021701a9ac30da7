// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BatchSave.h"
#include "DialogSeam.h"
#include "FileLoader.h"
#include "components/BitmapListEx.h"
#include "components/ClipNote.h"
#include "components/TNTImageRect.h"
#include "components/thumbgrid.h"
#include "graphics/FormatRegistry.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <thread>
#include <filesystem>
#include <memory>

class TForm2;
class BusyCursor;

// "Lucida Sans" at 13 pixels, or the desktop's sans-serif where it is missing.
QFont formFont();

// The main window: the view, the thumbnail grid, the progress bar, the status line, the
// clipboard notifier and the pop-up menu that carries every command.
class TForm1 : public QWidget
{
public:
    // The dialog seam must outlive the window.
    TForm1(DialogSeam &dialogs, const graphics::FormatRegistry &formats, QWidget *parent = nullptr);
    ~TForm1() override;

    // Controls, named as the form knows them.
    tTNTImageRect *TntImage1;
    TThumbGrid *ThumbGrid1;
    QProgressBar *PB1;
    QStatusBar *sbar;
    QLabel *sbarPanel0;
    QLabel *sbarPanel1;
    TClipNote *ClipNote1;
    QMenu *TntPopupMenu1;
    QFileDialog *sd1;

    QAction *Rotateimageright1;
    QAction *Rotateimageleft1;
    QAction *Resize1;
    QAction *Parkthisimage1;
    QAction *Reloadimage1;
    QAction *Replacestowboximage1;
    QAction *Removeimage1;
    QAction *Clearparkedimages1;
    QAction *N1;
    QAction *HUMBS1;
    QAction *Saveimages1;
    QAction *Saveparkedimages1;
    QAction *Watchclipboard1;
    QAction *EXIT1;

    // The batch-save dialog; set by the program entry after both windows exist.
    TForm2 *Form2 = nullptr;

    // The parked images and the 1-based number of the entry last shown (0 when none).
    std::unique_ptr<tBitmapList> ParkedImages;
    int CurrentPos = 0;

    // Filled by the batch-save dialog's "GO".
    const codecs::Writer *SaveGraphicClass = nullptr;
    QString SaveFolderPath;

    // Shows the confirmation box; true only for Yes.
    bool ConfirmLoss();
    void ShowParkedImage(int k);
    // The list takes the bitmap; if showing it fails it stays parked.
    void ParkAndShow(std::unique_ptr<TBitmap> bitmap);
    void parkCaptured(const ClipboardSnapshot &snapshot, TBitmap bitmap);
    void UpdateStatus();

    void FormCreate();
    bool FormClose();
    void TntPopupMenu1Popup();
    void EXIT1Click();
    // key is a virtual-key code: Up 38, Down 40, Enter 13.
    void FormKeyDown(int key);
    void FormMouseWheelDown();
    void FormMouseWheelUp();
    void FormResize();

    void ClipNote1ClipboardChange();
    // Returns at once; the picture is encoded off the window's thread and offered when ready,
    // unless a newer copy-back or another program's copy came first.
    void CopyShownToClipboard();
    // True while a copy-back is being encoded.
    bool CopyBackPending() const;
    void TntImage1DblClick();
    void Watchclipboard1Click();
    // Both load off the window's thread and park what loads as it arrives; until the last name
    // is handled, FilesLoading() is true and later clipboard changes wait.
    void ParkClipboardFiles();
    // The name as the file system has it: bytes, UTF-8 or not.
    void LoadAndParkFile(const std::filesystem::path &name);
    bool FilesLoading() const { return m_fileLoader->Busy(); }

    void Parkthisimage1Click();
    void Reloadimage1Click();
    void Replacestowboximage1Click();
    void Removeimage1Click();
    void Clearparkedimages1Click();

    void Rotateimageright1Click();
    void Rotateimageleft1Click();
    void Resize1Click();

    void HUMBS1Click();
    void ThumbGrid1DrawCell(QPainter &canvas, int ACol, int ARow, const TRect &Rect);
    void ThumbGrid1SelectCell(int ACol, int ARow, bool &CanSelect);
    // A new 24-bit thumbnail of parked image index (0-based) whose longer side is size; empty
    // when none can be made.
    TBitmap ParkedThumbnail(int index, int size) const;

    void Saveimages1Click();
    void Saveparkedimages1Click();

    // The action's Tag: 999 marks the items disabled while the thumbnail grid is shown (the
    // commands on the shown or the parked images, and "Watch clipboard").
    static int Tag(const QAction *action);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    DialogSeam &m_dialogs;
    const graphics::FormatRegistry &m_formats;
    int m_wheelDelta = 0;
    FileLoader *m_fileLoader;
    // The change being captured, and those that came while a file list was loading.
    SnapshotPtr m_change;
    std::deque<SnapshotPtr> m_waitingChanges;
    std::unique_ptr<BusyCursor> m_busyCursor;
    struct Encoder {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Encoder> m_encoders;
    std::uint64_t m_copyBackTicket = 0;
    // What the save dialog shows again after a cancel: its last confirmed name and file type.
    QString m_savedFileName;
    QString m_savedFilter;
    QString m_startFolder;

    QWidget *buildPictureArea();
    void buildThumbGrid(QWidget *pictureArea);
    QProgressBar *buildProgressBar();
    QStatusBar *buildStatusBar();
    void buildNotifier();
    void tellClipboardLimited();
    void buildMenu();
    void buildSaveDialog();
    void placeOnScreen();
    void popupMenuAtView();
    // Keeps what a screen reader says of the view and the grid in step with the status line.
    void describeForScreenReaders();
    QAction *addMenuItem(const char *name, const QString &caption, int tag);
    template <typename Handler>
    void bind(QAction *action, Handler handler);
    bool pictureBitmapEmpty();
    void turnShown(void (*turn)(TBitmap &));
    void emptyView();
    void restoreSaveDialog();
    void captureChange(SnapshotPtr snapshot);
    void captureWaitingChanges();
    void loadFiles(FileLoadJob job);
    void offerCopyBack(ClipboardContent content, std::uint64_t ticket, std::uint64_t foreignChanges);
};
