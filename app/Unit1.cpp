// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "ClipboardFormats.h"
#include "ClipstowNames.h"
#include "DragAndDrop.h"
#include "ErrorReport.h"
#include "ProgressPacer.h"
#include "Unit2.h"
#include "codecs/Capture.h"
#include "codecs/Formats.h"
#include "codecs/Writers.h"
#include "codecs/bmpwriter.h"
#include "codecs/pngwriter.h"
#include "components/BitmapImage.h"
#include "components/DevicePixels.h"
#include "imaging/HalftoneStretch.h"
#include "imaging/MsOfHour.h"
#include "imaging/Rotate.h"
#include "imaging/ThumbGeometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <thread>
#include <optional>
#include <span>

// Keeps the busy cursor up for as long as it lives.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

namespace {

// Marks the menu items that the thumbnail grid disables while it is shown.
constexpr int ImageCommandTag = 999;

// The same picture whatever form it came in: size and colours alike, pixel for pixel.
bool SamePixels(const TBitmap &a, const TBitmap &b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    if (a.SharesPixelsWith(b))
        return true;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            if (a.Pixel(x, y) != b.Pixel(x, y))
                return false;
        }
    }
    return true;
}
constexpr int VK_RETURN = 13;
constexpr int VK_UP = 38;
constexpr int VK_DOWN = 40;
// The window's sizes in logical pixels.
constexpr QSize ClientSize(401, 325);
constexpr QSize OuterSize(417, 361);

QByteArray encoded(
    void (*encode)(const TBitmap &, const graphics::ByteSink &), const TBitmap &bitmap)
{
    QByteArray bytes;
    encode(bitmap, [&bytes](const void *data, std::size_t size) {
        bytes.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
    });
    return bytes;
}

// A copy whose pixels nobody else holds, so another thread may read it while the original is
// edited, packed or released.
TBitmap OwnPixels(const TBitmap &source)
{
    TBitmap copy(source.Width(), source.Height(), source.GetPixelFormat(), TBitmap::Fill::None);
    if (source.Empty())
        return copy;
    copy.SetColorTable(source.ColorTable());
    copy.TransparentColor = source.TransparentColor;
    for (int y = 0; y < source.Height(); ++y)
        std::memcpy(copy.Row(y).data(), source.Row(y).data(), source.Row(y).size());
    return copy;
}

std::span<const std::uint8_t> asBytes(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
        static_cast<std::size_t>(bytes.size())};
}

std::filesystem::path pathOf(const QString &name)
{
    return std::filesystem::path(name.toStdString());
}

} // namespace

QFont formFont()
{
    QFont face(QStringLiteral("Lucida Sans"));
    face.setStyleHint(QFont::SansSerif);
    face.setPixelSize(13);
    return face;
}

TForm1::TForm1(DialogSeam &dialogs, const graphics::FormatRegistry &formats, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , m_dialogs(dialogs)
    , m_formats(formats)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Clipstow"));
    setFont(formFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildPictureArea(), 1);
    layout->addWidget(buildProgressBar());
    layout->addWidget(buildStatusBar());
    m_fileLoader = new FileLoader(FileReaderProgram(), FileStallDeadline, this);
    buildNotifier();
    buildMenu();
    buildSaveDialog();
    placeOnScreen();
    FormCreate();
    EnableDragAndDrop(*this, m_dialogs, m_formats);
}

TForm1::~TForm1()
{
    // The loader and the copy-back encoders go first: nothing they report may arrive at a
    // half-destroyed window.
    delete m_fileLoader;
    for (Encoder &encoder : m_encoders)
        encoder.thread.join();
}

QWidget *TForm1::buildPictureArea()
{
    auto *pictureArea = new QWidget(this);
    pictureArea->setObjectName(QStringLiteral("PictureArea"));
    TntImage1 = new tTNTImageRect(pictureArea);
    TntImage1->setObjectName(QStringLiteral("TntImage1"));
    TntImage1->setAccessibleName(QStringLiteral("Shown image"));
    TntImage1->Proportional = true;
    TntImage1->OnDblClick = [this] { Guarded(m_dialogs, this, [this] { TntImage1DblClick(); })(); };
    buildThumbGrid(pictureArea);
    auto *stack = new QGridLayout(pictureArea);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(TntImage1, 0, 0);
    stack->addWidget(ThumbGrid1, 0, 0); // added later, so it lies above the view
    return pictureArea;
}

void TForm1::buildThumbGrid(QWidget *pictureArea)
{
    ThumbGrid1 = new TThumbGrid(m_formats, pictureArea);
    ThumbGrid1->setObjectName(QStringLiteral("ThumbGrid1"));
    ThumbGrid1->setAccessibleName(QStringLiteral("Thumbnails"));
    ThumbGrid1->hide();
    ThumbGrid1->SetFixedCols(0);
    ThumbGrid1->SetFixedRows(0);
    // The cells' size until the first resize works out five to a row.
    ThumbGrid1->SetDefaultColWidth(80);
    ThumbGrid1->SetDefaultRowHeight(80);
    ThumbGrid1->SetOptions(GridOption::goFixedVertLine | GridOption::goFixedHorzLine);
    // Cells are drawn inside Qt's paint event: a thumbnail that cannot be made stays away
    // silently, and no box may open there.
    ThumbGrid1->OnDrawCell = [this](TDrawGrid &, QPainter &canvas, int col, int row,
                                 const TRect &rect, TGridDrawState) {
        try {
            ThumbGrid1DrawCell(canvas, col, row, rect);
        } catch (const std::exception &) { }
    };
    ThumbGrid1->OnSelectCell = [this](TDrawGrid &, int col, int row, bool &canSelect) {
        Guarded(m_dialogs, this, [&] { ThumbGrid1SelectCell(col, row, canSelect); })();
    };
}

QProgressBar *TForm1::buildProgressBar()
{
    PB1 = new QProgressBar(this);
    PB1->setObjectName(QStringLiteral("PB1"));
    PB1->setAccessibleName(QStringLiteral("Progress"));
    PB1->setAccessibleDescription(
        QStringLiteral("How many of the copied files are loaded, or of the parked images saved"));
    // A thin strip between the picture and the status line, with no percentage written in it.
    PB1->setFixedHeight(6);
    PB1->setTextVisible(false);
    PB1->setRange(0, 100);
    PB1->setValue(0);
    return PB1;
}

QStatusBar *TForm1::buildStatusBar()
{
    sbar = new QStatusBar(this);
    sbar->setObjectName(QStringLiteral("sbar"));
    sbar->setAccessibleName(QStringLiteral("Status"));
    sbar->setFixedHeight(19);
    sbar->setSizeGripEnabled(false);
    // Panel 0 holds "n of count", panel 1 the sizes and takes the rest of the line.
    sbarPanel0 = new QLabel(sbar);
    sbarPanel0->setObjectName(QStringLiteral("sbarPanel0"));
    sbarPanel0->setFixedWidth(80);
    sbarPanel0->setAlignment(Qt::AlignCenter);
    // A label without a name of its own is read by its text, "3 of 12", which is what it says.
    sbarPanel0->setAccessibleDescription(QStringLiteral("Shown image of the parked images"));
    sbarPanel1 = new QLabel(sbar);
    sbarPanel1->setObjectName(QStringLiteral("sbarPanel1"));
    sbarPanel1->setMinimumWidth(50);
    sbarPanel1->setAccessibleDescription(
        QStringLiteral("Size the image is shown at, and its own size in brackets"));
    sbar->addWidget(sbarPanel0);
    sbar->addWidget(sbarPanel1, 1);
    return sbar;
}

void TForm1::buildNotifier()
{
    ClipNote1 = new TClipNote(this, CaptureTargets);
    ClipNote1->setObjectName(QStringLiteral("ClipNote1"));
    ClipNote1->OnClipboardChange
        = [this](QObject *) { Guarded(m_dialogs, this, [this] { ClipNote1ClipboardChange(); })(); };
    ClipNote1->Active = true;
    if (ClipNote1->SeesOnlyWhenActive()) {
        // Said once, when the window is up, rather than before anything shows.
        QMetaObject::invokeMethod(
            this, [this] { tellClipboardLimited(); }, Qt::QueuedConnection);
    }
}

void TForm1::tellClipboardLimited()
{
    QString text = QStringLiteral("This desktop does not let background programs "
                                  "see the clipboard; Clipstow sees a copy only "
                                  "when its window is active.");
    if (ClipNote1->ExtensionServesAnother())
        text += QStringLiteral(" Another program holds Clipstow's name on the session bus (%1), "
                               "so the GNOME Shell extension serves that program instead.")
                    .arg(QLatin1String(names::BusName));
    else if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME")))
        text += QStringLiteral(" To let it see every copy, run \"gnome-extensions "
                               "enable %1\" and log in again.")
                    .arg(QLatin1String(names::ExtensionUuid));
    QMessageBox box(
        QMessageBox::Information, QStringLiteral("Clipstow"), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ClipboardLimited"));
    m_dialogs.Run(box);
}

void TForm1::buildMenu()
{
    TntPopupMenu1 = new QMenu(this);
    TntPopupMenu1->setObjectName(QStringLiteral("TntPopupMenu1"));
    Rotateimageright1
        = addMenuItem("Rotateimageright1", QStringLiteral("Rotate image right"), ImageCommandTag);
    Rotateimageleft1
        = addMenuItem("Rotateimageleft1", QStringLiteral("Rotate image left"), ImageCommandTag);
    Resize1 = addMenuItem("Resize1", QStringLiteral("Resize image"), ImageCommandTag);
    Parkthisimage1
        = addMenuItem("Parkthisimage1", QStringLiteral("Park this image"), ImageCommandTag);
    Reloadimage1 = addMenuItem("Reloadimage1", QStringLiteral("Reload image"), ImageCommandTag);
    Replacestowboximage1 = addMenuItem(
        "Replacestowboximage1", QStringLiteral("Replace parked image"), ImageCommandTag);
    Removeimage1
        = addMenuItem("Removeimage1", QStringLiteral("Remove parked image"), ImageCommandTag);
    Clearparkedimages1
        = addMenuItem("Clearparkedimages1", QStringLiteral("Clear parked images"), ImageCommandTag);
    // "-" as a caption means a separator line; Qt would print the dash beside the line.
    N1 = addMenuItem("N1", QString(), 0);
    N1->setSeparator(true);
    N1->setEnabled(false);
    HUMBS1 = addMenuItem("HUMBS1", QStringLiteral("Thumb View"), 0);
    Saveimages1 = addMenuItem("Saveimages1", QStringLiteral("Save image"), ImageCommandTag);
    Saveparkedimages1
        = addMenuItem("Saveparkedimages1", QStringLiteral("Save parked images"), ImageCommandTag);
    Watchclipboard1
        = addMenuItem("Watchclipboard1", QStringLiteral("Watch clipboard"), ImageCommandTag);
    Watchclipboard1->setCheckable(true);
    Watchclipboard1->setChecked(true);
    EXIT1 = addMenuItem("EXIT1", QStringLiteral("EXIT"), 0);
    connect(TntPopupMenu1, &QMenu::aboutToShow, this,
        Guarded(m_dialogs, this, [this] { TntPopupMenu1Popup(); }));
    // The keys that open a context menu everywhere on the Linux desktop. As shortcuts of the
    // window they work whichever control has the focus, and never reach FormKeyDown.
    auto *menuKeys = new QAction(this);
    menuKeys->setObjectName(QStringLiteral("MenuKeys"));
    menuKeys->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
    addAction(menuKeys);
    connect(menuKeys, &QAction::triggered, this, [this] { popupMenuAtView(); });

    bind(Rotateimageright1, [this] { Rotateimageright1Click(); });
    bind(Rotateimageleft1, [this] { Rotateimageleft1Click(); });
    bind(Resize1, [this] { Resize1Click(); });
    bind(Parkthisimage1, [this] { Parkthisimage1Click(); });
    bind(Reloadimage1, [this] { Reloadimage1Click(); });
    bind(Replacestowboximage1, [this] { Replacestowboximage1Click(); });
    bind(Removeimage1, [this] { Removeimage1Click(); });
    bind(Clearparkedimages1, [this] { Clearparkedimages1Click(); });
    bind(HUMBS1, [this] { HUMBS1Click(); });
    bind(Saveimages1, [this] { Saveimages1Click(); });
    bind(Saveparkedimages1, [this] { Saveparkedimages1Click(); });
    bind(Watchclipboard1, [this] { Watchclipboard1Click(); });
    bind(EXIT1, [this] { EXIT1Click(); });
}

void TForm1::buildSaveDialog()
{
    sd1 = new QFileDialog(this);
    sd1->setObjectName(QStringLiteral("sd1"));
    sd1->setAcceptMode(QFileDialog::AcceptSave);
    sd1->setFileMode(QFileDialog::AnyFile);
    sd1->setDefaultSuffix(QStringLiteral("bmp"));
    QStringList filters;
    for (const codecs::Writer &writer : codecs::Writers())
        filters << QString::fromLatin1(writer.filter);
    sd1->setNameFilters(filters);
    sd1->setOption(QFileDialog::DontConfirmOverwrite);
    m_savedFilter = sd1->nameFilters().constFirst();
    // Started from a terminal, the working folder is wherever that happened to be; saved
    // pictures belong in the user's pictures folder, or at home where there is none.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    m_startFolder
        = !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    sd1->setDirectory(m_startFolder);
}

void TForm1::placeOnScreen()
{
    resize(ClientSize);
    // move() places the frame, so the window is centred by its outer size: the client area with
    // the borders and title bar of the desktop the window was drawn for.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(OuterSize.width() / 2, OuterSize.height() / 2));
    }
}

QAction *TForm1::addMenuItem(const char *name, const QString &caption, int tag)
{
    auto *action = new QAction(caption, TntPopupMenu1);
    action->setObjectName(QString::fromLatin1(name));
    action->setData(tag);
    TntPopupMenu1->addAction(action);
    return action;
}

template <typename Handler>
void TForm1::bind(QAction *action, Handler handler)
{
    connect(action, &QAction::triggered, this, Guarded(m_dialogs, this, handler));
}

int TForm1::Tag(const QAction *action)
{
    return action->data().toInt();
}

void TForm1::FormCreate()
{
    ParkedImages = std::make_unique<tBitmapList>();
    TntImage1->Picture.OnChange = [this] { UpdateStatus(); };
    // Qt paints every window double-buffered already.
}

bool TForm1::ConfirmLoss()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
        QStringLiteral("Parked images will be lost. Continue?"), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("ConfirmLoss"));
    QPushButton *yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    m_dialogs.Run(box);
    return box.clickedButton() == yes;
}

bool TForm1::FormClose()
{
    if (ParkedImages->Count() == 0)
        return true;
    return ConfirmLoss();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    bool allowed = false;
    Guarded(m_dialogs, this, [&] { allowed = FormClose(); })();
    if (allowed)
        event->accept();
    else
        event->ignore();
}

void TForm1::EXIT1Click()
{
    close();
}

void TForm1::TntPopupMenu1Popup()
{
    const bool gridShown = ThumbGrid1->isVisible();
    for (QAction *item : TntPopupMenu1->actions())
        item->setEnabled(!(gridShown && Tag(item) == ImageCommandTag));
}

void TForm1::contextMenuEvent(QContextMenuEvent *event)
{
    // A request from the keyboard has no pointer position worth opening at.
    if (event->reason() == QContextMenuEvent::Keyboard)
        popupMenuAtView();
    else
        TntPopupMenu1->popup(event->globalPos());
}

void TForm1::popupMenuAtView()
{
    // Opened from the keyboard, the menu drops from the middle of the view, where the eyes are,
    // rather than from wherever the pointer was left.
    TntPopupMenu1->popup(TntImage1->mapToGlobal(TntImage1->rect().center()));
}

void TForm1::ShowParkedImage(int k)
{
    // Fetched first: a parked image may have to be unpacked, which can fail for want of memory,
    // and then nothing has moved.
    const TBitmap &parked = ParkedImages->GetBitmap(k - 1);
    CurrentPos = k;
    TntImage1->Picture.Assign(&parked);
    ParkedImages->SetShownIndex(k - 1);
    TntImage1->update();
}

void TForm1::ParkAndShow(std::unique_ptr<TBitmap> bitmap)
{
    const int index = ParkedImages->AddBitmap(std::move(bitmap));
    ShowParkedImage(index + 1);
}

void TForm1::UpdateStatus()
{
    sbarPanel0->setText(QStringLiteral("%1 of %2").arg(CurrentPos).arg(ParkedImages->Count()));
    sbarPanel1->setText(QStringLiteral("  %1 x %2 [%3 x %4] pixels")
                            .arg(TntImage1->DisplayWidth())
                            .arg(TntImage1->DisplayHeight())
                            .arg(TntImage1->Picture.Width())
                            .arg(TntImage1->Picture.Height()));
    describeForScreenReaders();
}

void TForm1::describeForScreenReaders()
{
    const int count = ParkedImages->Count();
    TntImage1->setAccessibleDescription(count == 0
            ? QStringLiteral("No image parked")
            : QStringLiteral("%1 of %2, shown at %3 x %4 of %5 x %6 pixels")
                  .arg(CurrentPos)
                  .arg(count)
                  .arg(TntImage1->DisplayWidth())
                  .arg(TntImage1->DisplayHeight())
                  .arg(TntImage1->Picture.Width())
                  .arg(TntImage1->Picture.Height()));
    ThumbGrid1->setAccessibleDescription(
        QStringLiteral("%1 parked images, five to a row").arg(count));
}

bool TForm1::pictureBitmapEmpty()
{
    return TntImage1->Picture.Bitmap().Empty();
}

void TForm1::FormKeyDown(int key)
{
    if (ParkedImages->Count() == 0)
        return;
    if (key == VK_DOWN && CurrentPos > 1)
        ShowParkedImage(CurrentPos - 1);
    else if (key == VK_UP && CurrentPos < ParkedImages->Count())
        ShowParkedImage(CurrentPos + 1);
    else if (key == VK_RETURN && !pictureBitmapEmpty())
        CopyShownToClipboard();
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Keys that a focused child leaves unhandled bubble up in Qt; the window only takes keys
    // when no child holds the focus.
    QWidget *focused = focusWidget();
    if (focused && focused != this) {
        event->ignore();
        return;
    }
    // Qt's codes for characters can equal virtual-key codes ("(" is 40, "&" is 38), so every key
    // but these four reaches the handler as no key at all. The keypad's arrows and Enter come with
    // the same key values and a modifier, which makes no difference.
    int key = 0;
    switch (event->key()) {
    case Qt::Key_Up:
        key = VK_UP;
        break;
    case Qt::Key_Down:
        key = VK_DOWN;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = VK_RETURN;
        break;
    default:
        break;
    }
    Guarded(m_dialogs, this, [this, key] { FormKeyDown(key); })();
}

void TForm1::FormMouseWheelDown()
{
    if (ParkedImages->Count() > 0 && CurrentPos > 1)
        ShowParkedImage(CurrentPos - 1);
}

void TForm1::FormMouseWheelUp()
{
    if (ParkedImages->Count() > 0 && CurrentPos < ParkedImages->Count())
        ShowParkedImage(CurrentPos + 1);
}

void TForm1::wheelEvent(QWheelEvent *event)
{
    // Qt sends the wheel to the widget under the mouse; a focused grid takes it wherever it is.
    if (ThumbGrid1->isVisible() && ThumbGrid1->hasFocus()) {
        QCoreApplication::sendEvent(ThumbGrid1->viewport(), event);
        return;
    }
    // Touchpads send small deltas; a step is taken for each notch's worth (120) gathered.
    m_wheelDelta += event->angleDelta().y();
    Guarded(m_dialogs, this, [this] {
        while (m_wheelDelta >= 120) {
            m_wheelDelta -= 120;
            FormMouseWheelUp();
        }
        while (m_wheelDelta <= -120) {
            m_wheelDelta += 120;
            FormMouseWheelDown();
        }
    })();
    event->accept();
}

void TForm1::FormResize()
{
    UpdateStatus();
    // Setting the cell size repaints the whole grid, which is how it follows the list too.
    ThumbGrid1->SetDefaultColWidth((ThumbGrid1->ClientWidth() - 10) / 5);
    ThumbGrid1->SetDefaultRowHeight(ThumbGrid1->DefaultColWidth());
    ThumbGrid1->SetRowCount(ParkedImages->Count() / 5 + 1);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Guarded(m_dialogs, this, [this] { FormResize(); })();
}

void TForm1::ClipNote1ClipboardChange()
{
    // While a file list loads, later changes wait their turn, so images are parked in the order
    // they were copied.
    if (m_fileLoader->Busy()) {
        m_waitingChanges.push_back(ClipNote1->Snapshot());
        return;
    }
    captureChange(ClipNote1->Snapshot());
}

void TForm1::captureChange(SnapshotPtr snapshot)
{
    m_change = snapshot;
    const QStringList targets = snapshot ? snapshot->targets : QStringList();
    if (snapshot && !targets.contains(OwnerMarkerTarget)) {
        const ClipboardImage image = CapturedImage(targets);
        if (image.bitmap) {
            // A bitmap that cannot be read is dropped and the file list still gets its turn.
            try {
                const QByteArray bytes = snapshot->Bytes(image.target);
                if (std::optional<TBitmap> bitmap = codecs::rasterBitmap(asBytes(bytes)))
                    parkCaptured(*snapshot, std::move(*bitmap));
            } catch (const std::exception &) { }
        } else if (!image.target.isEmpty()) {
            // A picture that cannot be read ends the handling of this change.
            try {
                const QByteArray bytes = snapshot->Bytes(image.target);
                std::optional<TBitmap> bitmap = codecs::pictureBitmap(asBytes(bytes));
                if (!bitmap)
                    return;
                parkCaptured(*snapshot, std::move(*bitmap));
            } catch (const std::exception &) {
                return;
            }
        }
        if (HasFileList(targets))
            ParkClipboardFiles();
    }
    if (ThumbGrid1->isVisible())
        FormResize();
}

void TForm1::captureWaitingChanges()
{
    while (!m_waitingChanges.empty() && !m_fileLoader->Busy()) {
        SnapshotPtr next = std::move(m_waitingChanges.front());
        m_waitingChanges.pop_front();
        captureChange(std::move(next));
    }
}

void TForm1::parkCaptured(const ClipboardSnapshot &snapshot, TBitmap bitmap)
{
    // A clipboard manager that takes the clipboard over when its owner goes offers what was
    // there again, often re-encoded: the same pixels as the picture parked last are no new copy.
    const int count = ParkedImages->Count();
    if (snapshot.takeover && count > 0 && SamePixels(ParkedImages->GetBitmap(count - 1), bitmap))
        return;
    ParkAndShow(std::make_unique<TBitmap>(std::move(bitmap)));
}

void TForm1::CopyShownToClipboard()
{
    // Encoding a large photo takes seconds: it runs off the window's thread, on pixels of its own
    // (the shown picture may be edited meanwhile), and only the newest copy-back is offered.
    auto pixels = std::make_shared<const TBitmap>(OwnPixels(TntImage1->Picture.Bitmap()));
    const std::uint64_t ticket = ++m_copyBackTicket;
    const std::uint64_t foreignChanges = ClipNote1->ForeignChanges();
    m_encoders.remove_if([](Encoder &encoder) {
        if (!*encoder.done)
            return false;
        encoder.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, pixels, ticket, foreignChanges, done] {
        std::exception_ptr failure;
        ClipboardContent content;
        try {
            content = {{QStringLiteral("image/png"), encoded(codecs::encodePng, *pixels)},
                {QStringLiteral("image/bmp"), encoded(codecs::encodeBmp, *pixels)},
                {OwnerMarkerTarget, QByteArray("1")}};
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, content = std::move(content), failure, ticket, foreignChanges]() mutable {
                Guarded(m_dialogs, this, [&] {
                    if (failure)
                        std::rethrow_exception(failure);
                    offerCopyBack(std::move(content), ticket, foreignChanges);
                })();
            },
            Qt::QueuedConnection);
        *done = true;
    });
    m_encoders.push_back({std::move(thread), std::move(done)});
}

void TForm1::offerCopyBack(ClipboardContent content, std::uint64_t ticket, std::uint64_t foreignChanges)
{
    // A later copy-back, or another program's copy made while this one was encoded, is newer.
    if (ticket != m_copyBackTicket || ClipNote1->ForeignChanges() != foreignChanges)
        return;
    // A backend may announce the change from inside the call, with the notifier off; one that
    // announces it later carries the marker, which is never captured.
    const bool wasActive = ClipNote1->Active;
    ClipNote1->Active = false;
    struct RestoreActive {
        TClipNote *note;
        bool active;
        ~RestoreActive() { note->Active = active; }
    } restore {ClipNote1, wasActive};
    ClipNote1->Offer(std::move(content));
}

bool TForm1::CopyBackPending() const
{
    return std::any_of(m_encoders.begin(), m_encoders.end(),
        [](const Encoder &encoder) { return !*encoder.done; });
}

void TForm1::TntImage1DblClick()
{
    if (!pictureBitmapEmpty())
        CopyShownToClipboard();
}

void TForm1::Watchclipboard1Click()
{
    ClipNote1->Active = !ClipNote1->Active;
    Watchclipboard1->setChecked(ClipNote1->Active);
}

void TForm1::ParkClipboardFiles()
{
    // The names come from the change being handled, never from the clipboard as it is now, and
    // are read out of it on the loader's thread: a list can hold a hundred thousand of them.
    const SnapshotPtr change = m_change;
    FileLoadJob job;
    job.names = [change] {
        QMimeData list;
        if (change) {
            for (auto found = change->contents.cbegin(); found != change->contents.cend(); ++found)
                list.setData(found.key(), found.value());
        }
        return ClipboardFileNames(list);
    };
    // Extensions are ASCII, so lower-casing the bytes is enough and keeps any name usable.
    job.wanted = [&formats = m_formats](const std::filesystem::path &name) {
        return graphics::IsGraphicFile(formats, name.native());
    };
    job.counted = [this](int count) {
        // Qt draws a bar whose range is 0 to 0 as a busy indicator that never stops, so a list
        // without names (a copied web link, say) keeps a range of one step.
        PB1->setMaximum(std::max(count, 1));
        PB1->setValue(0);
    };
    job.progressed = [this](int handled) { PB1->setValue(handled); };
    m_busyCursor = std::make_unique<BusyCursor>();
    job.finished = [this] {
        m_busyCursor.reset();
        PB1->setValue(0);
        Guarded(m_dialogs, this, [this] {
            if (ThumbGrid1->isVisible())
                FormResize();
            captureWaitingChanges();
        })();
    };
    loadFiles(std::move(job));
}

void TForm1::LoadAndParkFile(const std::filesystem::path &name)
{
    FileLoadJob job;
    job.names = [name] { return std::vector<std::filesystem::path> {name}; };
    job.wanted = [](const std::filesystem::path &) { return true; };
    job.finished = [this] { Guarded(m_dialogs, this, [this] { captureWaitingChanges(); })(); };
    loadFiles(std::move(job));
}

void TForm1::loadFiles(FileLoadJob job)
{
    // A file that cannot be used, an icon among them, never arrives: it is passed over without
    // a word.
    job.loaded = [this](TBitmap bitmap) {
        Guarded(m_dialogs, this,
            [&] { ParkAndShow(std::make_unique<TBitmap>(std::move(bitmap))); })();
    };
    m_fileLoader->Load(std::move(job));
}

void TForm1::Parkthisimage1Click()
{
    if (pictureBitmapEmpty())
        return;
    std::unique_ptr<TBitmap> copy;
    try {
        copy = std::make_unique<TBitmap>(TntImage1->Picture.Bitmap());
    } catch (const std::exception &) {
        return;
    }
    ParkAndShow(std::move(copy));
}

void TForm1::Reloadimage1Click()
{
    if (CurrentPos < 1)
        return;
    ShowParkedImage(CurrentPos);
}

void TForm1::Replacestowboximage1Click()
{
    // An empty view (a turn that ran out of memory) would overwrite the parked image with nothing.
    if (CurrentPos <= 0 || pictureBitmapEmpty())
        return;
    ParkedImages->GetBitmap(CurrentPos - 1).Assign(TntImage1->Picture.Bitmap());
}

void TForm1::Removeimage1Click()
{
    if (ParkedImages->Count() == 0)
        return;
    ParkedImages->Remove(&ParkedImages->GetBitmap(CurrentPos - 1));
    if (ParkedImages->Count() == 0) {
        CurrentPos = 0;
        emptyView();
        return;
    }
    ShowParkedImage(CurrentPos > 1 ? CurrentPos - 1 : 1);
}

void TForm1::Clearparkedimages1Click()
{
    if (ParkedImages->Count() == 0)
        return;
    if (!ConfirmLoss())
        return;
    ParkedImages->Clear();
    CurrentPos = 0;
    emptyView();
}

void TForm1::emptyView()
{
    TntImage1->Picture.SetBitmap(TBitmap());
    TntImage1->update();
}

void TForm1::Rotateimageright1Click()
{
    turnShown(RotateBitmapRight);
}

void TForm1::Rotateimageleft1Click()
{
    turnShown(RotateBitmapLeft);
}

void TForm1::turnShown(void (*turn)(TBitmap &))
{
    // The shown bitmap changes also when the turn fails half-way (it then holds what the
    // temporary held), so the status line and the view follow in every case.
    struct Refresh {
        tTNTImageRect *view;
        ~Refresh()
        {
            view->Picture.Changed();
            view->update();
        }
    } refresh {TntImage1};
    turn(TntImage1->Picture.Bitmap());
}

void TForm1::Resize1Click()
{
    TBitmap smooth(0, 0, PixelFormat::pf24bit);
    smooth.SetWidth(TntImage1->DisplayWidth());
    smooth.SetHeight(TntImage1->DisplayHeight());
    HalftoneStretch(TntImage1->Picture.Bitmap(), smooth);
    TntImage1->Picture.SetBitmap(std::move(smooth));
    TntImage1->update();
}

void TForm1::HUMBS1Click()
{
    ThumbGrid1->setVisible(!ThumbGrid1->isVisible());
    FormResize();
}

void TForm1::ThumbGrid1DrawCell(QPainter &canvas, int ACol, int ARow, const TRect &Rect)
{
    const int count = ParkedImages->Count();
    if (count <= 0)
        return;
    const int index = ARow * ThumbGrid1->ColCount() + ACol;
    if (index >= count)
        return;
    // Made at the cell's size in device pixels, so a scaled screen shows it sharp.
    const TRect cell = DeviceRect(Rect, canvas.device()->devicePixelRatioF());
    const TBitmap thumbnail = ParkedThumbnail(index, cell.Width());
    if (thumbnail.Empty())
        return;
    const TPoint origin = CentreOrigin(cell, thumbnail.Width(), thumbnail.Height());
    PaintInDevicePixels(canvas);
    canvas.drawImage(QPoint(origin.X, origin.Y), BitmapImage(thumbnail));
}

void TForm1::ThumbGrid1SelectCell(int ACol, int ARow, bool &)
{
    const int index = ARow * ThumbGrid1->ColCount() + ACol;
    if (index >= ParkedImages->Count())
        return;
    ShowParkedImage(index + 1);
    ThumbGrid1->setVisible(false);
}

TBitmap TForm1::ParkedThumbnail(int index, int size) const
{
    return ParkedImages->Thumbnail(index, size, TThumbGrid::BitmapThumbnail);
}

void TForm1::Saveimages1Click()
{
    if (pictureBitmapEmpty())
        return;
    if (m_dialogs.Run(*sd1) != QDialog::Accepted) {
        restoreSaveDialog();
        return;
    }
    const QString fileName = sd1->selectedFiles().value(0);
    m_savedFileName = fileName;
    m_savedFilter = sd1->selectedNameFilter();
    // The file type picked in the dialog does not matter: the name's extension alone chooses.
    const std::string extension = graphics::ExtractFileExt(fileName.toStdString());
    if (const codecs::Writer *writer = codecs::WriterForExtension(extension))
        codecs::SaveWithWriter(*writer, TntImage1->Picture.Bitmap(), pathOf(fileName));
}

void TForm1::restoreSaveDialog()
{
    sd1->selectNameFilter(m_savedFilter);
    if (!m_savedFileName.isEmpty()) {
        sd1->selectFile(m_savedFileName);
        return;
    }
    // Never confirmed: back to the folder it started in, with no name typed.
    sd1->setDirectory(m_startFolder);
    if (auto *name = sd1->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->clear();
}

void TForm1::Saveparkedimages1Click()
{
    if (ParkedImages->Count() == 0 || !Form2)
        return;
    if (m_dialogs.Run(*Form2) != QDialog::Accepted)
        return;
    const int count = ParkedImages->Count(); // images parked while the dialog was open count too
    PB1->setMaximum(count);
    PB1->setValue(0);
    {
        ProgressPacer pacer(*PB1);
        for (int i = 0; i < count; ++i) {
            const TBitmap &parked = ParkedImages->GetBitmap(i);
            SaveParkedBitmap(parked, *SaveGraphicClass, SaveFolderPath);
            pacer.Step(i + 1);
        }
    }
    PB1->setValue(0);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Clipstow"),
        QStringLiteral("%1 images saved to %2").arg(count).arg(SaveFolderPath), QMessageBox::Ok,
        this);
    box.setObjectName(QStringLiteral("BatchSaved"));
    m_dialogs.Run(box);
}
