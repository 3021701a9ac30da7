// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit2.h"

#include "ErrorReport.h"
#include "Unit1.h"
#include "codecs/Writers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>

// Parented to the main window; CustomizeWindowHint with only the title and close hints leaves a
// title bar and a close box and no other window buttons.
TForm2::TForm2(TForm1 &form1, DialogSeam &dialogs)
    : QDialog(&form1,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_form1(form1)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Save parked images"));
    setFont(formFont());
    // Every control below is placed at fixed pixel coordinates inside this 274 × 101 area, so a
    // change of size means moving them by hand.
    setFixedSize(274, 101);
    setModal(true);

    SaveFolder = new QLineEdit(this);
    SaveFolder->setObjectName(QStringLiteral("SaveFolder"));
    SaveFolder->setGeometry(14, 16, 217, 23);

    TntButton1 = new QPushButton(QStringLiteral("::"), this);
    TntButton1->setObjectName(QStringLiteral("TntButton1"));
    TntButton1->setGeometry(238, 16, 19, 20);
    QFont small(QStringLiteral("MS Sans Serif"));
    small.setPixelSize(11);
    small.setBold(true);
    TntButton1->setFont(small);
    TntButton1->setAutoDefault(false);

    Saver = new QGroupBox(QStringLiteral("Save images as"), this);
    Saver->setObjectName(QStringLiteral("Saver"));
    Saver->setGeometry(16, 46, 169, 41);
    auto *row = new QHBoxLayout(Saver);
    row->setContentsMargins(4, 0, 4, 0);
    // One radio button per writer, in the writers' order, so a button's index is the writer's
    // index; buttons sharing the group box exclude each other.
    for (const codecs::Writer &writer : codecs::Writers()) {
        m_items.push_back(new QRadioButton(QString::fromLatin1(writer.caption), Saver));
        row->addWidget(m_items.back());
    }
    // Needs at least one writer; the first is chosen until the user picks another.
    m_items[0]->setChecked(true);

    TntButton2 = new QPushButton(QStringLiteral("GO"), this);
    TntButton2->setObjectName(QStringLiteral("TntButton2"));
    TntButton2->setGeometry(200, 56, 57, 25);
    TntButton2->setAutoDefault(false);

    // Tab goes folder, "::", the first format, then "GO".
    setTabOrder(SaveFolder, TntButton1);
    setTabOrder(TntButton1, m_items[0]);
    setTabOrder(m_items[0], TntButton2);

    connect(TntButton1, &QPushButton::clicked, this,
        Guarded(m_dialogs, this, [this] { TntButton1Click(); }));
    connect(TntButton2, &QPushButton::clicked, this,
        Guarded(m_dialogs, this, [this] { TntButton2Click(); }));
}

// The first checked button's index, or -1 when none is checked.
int TForm2::SaverItemIndex() const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->isChecked())
            return static_cast<int>(i);
    }
    return -1;
}

void TForm2::SetSaverItemIndex(int index)
{
    // at() throws std::out_of_range for an index outside the buttons.
    m_items.at(static_cast<std::size_t>(index))->setChecked(true);
}

void TForm2::TntButton1Click()
{
    // Starts at the home folder; a cancelled browse returns empty and so clears the field.
    SaveFolder->setText(BrowseSaveFolder(m_dialogs, QString(), this));
}

void TForm2::TntButton2Click()
{
    const QString text = SaveFolder->text();
    // An empty or non-existing folder leaves the dialog open without a word.
    if (text.isEmpty() || !QFileInfo(text).isDir())
        return;
    // max turns -1 (nothing checked) into the first writer; the main window's fields are set
    // before accept(), so whoever ran the dialog reads them once it returns accepted.
    m_form1.SaveGraphicClass
        = &codecs::Writers()[static_cast<std::size_t>(std::max(0, SaverItemIndex()))];
    // "/tmp/out" becomes "/tmp/out/", so a file name can be appended directly.
    m_form1.SaveFolderPath = text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
    accept();
}

void TForm2::showEvent(QShowEvent *event)
{
    if (!m_placed) {
        // Centred over the main window as it stands now, never off the top or left edge; later
        // it comes back where the user left it.
        const QRect main = m_form1.frameGeometry();
        const QPoint topLeft = main.center() - QPoint(width() / 2, height() / 2);
        // A 200 × 150 main window at (0,0) has centre (99,74); the 274 × 101 dialog would start at
        // (-38,24) and is moved to (0,24).
        move(std::max(0, topLeft.x()), std::max(0, topLeft.y()));
        m_placed = true;
    }
    QDialog::showEvent(event);
}

void TForm2::keyPressEvent(QKeyEvent *event)
{
    // Neither button is a default or cancel button.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter) {
        // Accepting the event keeps QDialog from rejecting on Esc or pressing a default button on
        // Enter.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString BrowseSaveFolder(DialogSeam &dialogs, const QString &root, QWidget *parent)
{
    QFileDialog browser(parent, QStringLiteral("Select folder to save images"),
        root.isEmpty() ? QDir::homePath() : root);
    browser.setObjectName(QStringLiteral("BrowseSaveFolder"));
    browser.setFileMode(QFileDialog::Directory);
    browser.setOption(QFileDialog::ShowDirsOnly);
    // Anything but an accepted chooser gives an empty result.
    if (dialogs.Run(browser) != QDialog::Accepted)
        return {};
    // value(0) gives an empty string rather than failing when nothing was selected.
    QString folder = browser.selectedFiles().value(0);
    if (folder.isEmpty())
        return {};
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}
