// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DialogSeam.h"

#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <vector>

class TForm1;

// The batch-save dialog: a folder and one of three formats. It ends with "GO" on an existing
// folder (accepted) or with its close box (rejected); Enter and Esc do nothing special.
class TForm2 : public QDialog
{
public:
    TForm2(TForm1 &form1, DialogSeam &dialogs);

    QLineEdit *SaveFolder;
    QPushButton *TntButton1; // "::"
    QGroupBox *Saver;
    QPushButton *TntButton2; // "GO"

    // The index of the chosen writer in codecs::Writers(): 0 BMP, 1 JPEG, 2 PNG.
    int SaverItemIndex() const;
    void SetSaverItemIndex(int index);

    void TntButton1Click();
    void TntButton2Click();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    TForm1 &m_form1;
    DialogSeam &m_dialogs;
    std::vector<QRadioButton *> m_items; // one per writer, in the writers' order
    bool m_placed = false;
};

// Runs the folder chooser titled "Select folder to save images", rooted at root (the home folder
// when empty); the chosen folder with a "/" at its end, or empty when cancelled.
QString BrowseSaveFolder(DialogSeam &dialogs, const QString &root, QWidget *parent = nullptr);
