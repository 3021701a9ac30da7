// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenshotSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace screenshots {

namespace {

// Logical canvas size in which every scene lays itself out; RenderScene scales the painter so this
// canvas fills the requested image, e.g. a 3840×2160 image gives a factor of 2 on both axes.
constexpr int LogicalWidth = 1920;
constexpr int LogicalHeight = 1080;

// Lines of real text from files every Debian system has.
QStringList TextLines(const QString &path, int count)
{
    // Reads at most count lines and trims each one. If the file cannot be opened or is too short,
    // numbered filler lines pad the list, so callers may index anything below count without
    // checking.
    QStringList lines;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!file.atEnd() && lines.size() < count)
            lines << QString::fromUtf8(file.readLine()).trimmed();
    }
    while (lines.size() < count)
        lines << QStringLiteral("The quick brown fox jumps over the lazy dog %1").arg(lines.size());
    return lines;
}

QStringList Prose(int count)
{
    // Every caller indexes below the count it asks for, so a missing file only changes the words,
    // never the indexing.
    return TextLines(QStringLiteral("/usr/share/common-licenses/GPL-3"), count);
}

QStringList Code(int count)
{
    return TextLines(QStringLiteral("/usr/include/stdio.h"), count);
}

// The icon theme's PNG files of one size, in a fixed order.
QStringList Icons(int size)
{
    // Collects every PNG below the size folder, recursing into subfolders. Sorting makes the order
    // independent of directory iteration order, so a given index picks the same file on each run
    // on the same system. A missing folder gives an empty list.
    QStringList files;
    const QString folder = QStringLiteral("/usr/share/icons/Adwaita/%1x%1").arg(size);
    QDirIterator it(folder, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

QPixmap Icon(const QStringList &icons, int index, int size)
{
    QPixmap pixmap;
    // The index wraps with modulo, so callers may pass any non-negative index. An empty list or a
    // file that fails to load gives a solid square of the requested size instead; its hue comes
    // from the index, e.g. index 2 gives hue 94.
    if (!icons.isEmpty())
        pixmap.load(icons[index % icons.size()]);
    if (pixmap.isNull()) {
        pixmap = QPixmap(size, size);
        pixmap.fill(QColor::fromHsv((index * 47) % 360, 160, 200));
    }
    return pixmap;
}

// Smooth value noise in [0, 1): bilinear steps between random lattice values, several octaves.
class ValueNoise
{
public:
    // Fills the 256×256 lattice from a Mersenne Twister seeded with seed, so the same seed always
    // yields the same noise field.
    explicit ValueNoise(unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0F, 1.0F);
        for (float &value : m_lattice)
            value = unit(random);
    }
    // Sums six octaves, each at 2.03 times the frequency and half the weight of the one before.
    // Dividing by the total weight (1 + 0.5 + … + 1/32 = 1.96875) makes the result a weighted
    // average of samples, so it stays in the lattice's range of [0, 1).
    float operator()(float x, float y) const
    {
        float sum = 0, weight = 1, total = 0;
        for (int octave = 0; octave < 6; ++octave) {
            sum += weight * sample(x, y);
            total += weight;
            x *= 2.03F;
            y *= 2.03F;
            weight *= 0.5F;
        }
        return sum / total;
    }

private:
    // Lattice coordinates are masked with & 255, so the noise repeats every 256 units in both
    // directions, and negative coordinates wrap too, e.g. -1 reads column 255.
    static constexpr int Size = 256;
    std::vector<float> m_lattice = std::vector<float>(Size * Size);
    float at(int x, int y) const
    {
        return m_lattice[static_cast<std::size_t>((y & 255) * Size + (x & 255))];
    }
    float sample(float x, float y) const
    {
        // Takes the cell from the floor of each coordinate, then eases the fraction with 3t² − 2t³
        // before the bilinear blend. The eased weight has zero slope at both cell edges, so the
        // gradient stays continuous across cells; e.g. fx = 0.5 gives sx = 0.5, and fx = 0.25
        // gives sx = 0.15625.
        const int x0 = static_cast<int>(std::floor(x));
        const int y0 = static_cast<int>(std::floor(y));
        const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
        const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const float top = at(x0, y0) + sx * (at(x0 + 1, y0) - at(x0, y0));
        const float bottom = at(x0, y0 + 1) + sx * (at(x0 + 1, y0 + 1) - at(x0, y0 + 1));
        return top + sy * (bottom - top);
    }
};

// A landscape that has the statistics of a photograph: smooth large shapes, fine texture and
// sensor grain, so that no two neighbouring pixels are exactly alike.
QImage Photograph(int width, int height, unsigned seed)
{
    // Each pixel is sky or hill depending on whether its row lies above a ridge line that varies
    // only with x. Grain comes from its own generator seeded with seed + 1, separate from the
    // lattice generator, so the result is fully determined by width, height and seed.
    QImage image(width, height, QImage::Format_RGB32);
    const ValueNoise noise(seed);
    std::mt19937 grain(seed + 1);
    std::normal_distribution<float> sensor(0.0F, 2.5F);
    // One scale serves both axes, so noise features keep their aspect: a width of 1920 gives
    // 0.003125, and x = 1919 maps to about 6.0 noise units.
    const float scale = 6.0F / static_cast<float>(width);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const float v = static_cast<float>(y) / static_cast<float>(height);
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x) * scale;
            // Sampling at a fixed y turns the noise into a one-dimensional profile. Because noise
            // lies in [0, 1), the ridge lies between 0.35 and 0.65 of the image height.
            const float ridge = 0.35F + 0.3F * noise(fx * 0.5F, 3.7F);
            const float texture = noise(fx * 4, static_cast<float>(y) * scale * 4);
            float r, g, b;
            if (v < ridge) { // sky with clouds
                // Only noise above 0.5 forms clouds; doubling the excess stretches it back to [0,
                // 1).
                const float cloud
                    = std::max(0.0F, noise(fx, static_cast<float>(y) * scale * 2) - 0.5F) * 2;
                r = 90 + 100 * v + 150 * cloud;
                g = 140 + 80 * v + 110 * cloud;
                b = 220 + 20 * v + 30 * cloud;
            } else { // hills: green and brown, darker further down, shaded by the texture
                // depth runs from 0 at the ridge towards 1 at the bottom edge; ridge stays below
                // 0.65, so 1 − ridge is never zero.
                const float depth = (v - ridge) / (1 - ridge);
                r = 60 + 80 * texture + 40 * depth;
                g = 90 + 90 * texture - 30 * depth;
                b = 40 + 40 * texture;
            }
            // Each call draws a fresh Gaussian sample (standard deviation 2.5) and clamps the
            // result to 0..255. Bright sky values can exceed 255 before the clamp, e.g. blue at v
            // near 1 with full cloud reaches 270.
            auto channel = [&](float value) {
                return std::clamp(static_cast<int>(value + sensor(grain)), 0, 255);
            };
            row[x] = qRgb(channel(r), channel(g), channel(b));
        }
    }
    return image;
}

// A photograph drawn into rect at the target's own resolution, not scaled up from a smaller one.
void DrawPhotograph(QPainter &painter, const QRect &rect, unsigned seed)
{
    // Maps the logical rect through the painter's transform to get the device-pixel size, so the
    // image is generated at output resolution. At scale 2, a 760×500 rect yields a 1520×1000
    // image, which drawImage then places with no resampling.
    const QRect device = painter.transform().mapRect(rect);
    painter.drawImage(rect, Photograph(device.width(), device.height(), seed));
}

void Wallpaper(QPainter &painter, int variant)
{
    // The gradient runs along the canvas diagonal. Each variant shifts the hue by 40 degrees, and
    // the modulo keeps it in 0..359, e.g. variant 6 starts at hue 80.
    QLinearGradient gradient(0, 0, LogicalWidth, LogicalHeight);
    gradient.setColorAt(0, QColor::fromHsv((200 + variant * 40) % 360, 120, 120));
    gradient.setColorAt(1, QColor::fromHsv((260 + variant * 40) % 360, 160, 60));
    painter.fillRect(QRect(0, 0, LogicalWidth, LogicalHeight), gradient);
}

void TopBar(QPainter &painter)
{
    // The bar is 28 logical pixels high, which is why the Photo scene places its toolbar at y =
    // 28.
    painter.fillRect(QRect(0, 0, LogicalWidth, 28), QColor(30, 30, 30));
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 10, QFont::Bold));
    painter.drawText(QRect(0, 0, LogicalWidth, 28), Qt::AlignCenter, QStringLiteral("Tue 14:07"));
    painter.drawText(QRect(12, 0, 200, 28), Qt::AlignVCenter, QStringLiteral("Activities"));
}

// Draws the widget as a window with a title bar at (x, y), its client area the widget's size.
void Window(
    QPainter &painter, QWidget &widget, int x, int y, const QString &title, bool active = true)
{
    // WA_DontShowOnScreen together with show() lets the widget be polished and laid out without
    // any visible window, so render() paints its real layout; hide() afterwards leaves it in its
    // previous state for reuse by the caller.
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    const QSize size = widget.size();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60)); // shadow
    // The shadow rectangle is 4 pixels wider on each side than the frame and reaches 4 pixels
    // below it (34 + height + 4 from y − 2).
    painter.drawRoundedRect(QRect(x - 4, y - 2, size.width() + 8, size.height() + 40), 10, 10);
    QLinearGradient bar(0, y, 0, y + 34);
    bar.setColorAt(0, active ? QColor(235, 235, 235) : QColor(210, 210, 210));
    bar.setColorAt(1, active ? QColor(215, 215, 215) : QColor(200, 200, 200));
    painter.setBrush(bar);
    // The title bar is drawn 40 high, but the widget is rendered from y + 34, so it covers the
    // lower 6 pixels and only the top corners stay rounded.
    painter.drawRoundedRect(QRect(x, y, size.width(), 40), 8, 8);
    painter.setPen(QColor(40, 40, 40));
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 10, QFont::Bold));
    painter.drawText(QRect(x, y, size.width(), 34), Qt::AlignCenter, title);
    // Three circles are placed right to left, 28 pixels apart; button 2, the leftmost, gets a
    // redder fill.
    for (int button = 0; button < 3; ++button) {
        painter.setBrush(QColor(button == 2 ? 200 : 180, 180, 180));
        painter.drawEllipse(QPoint(x + size.width() - 20 - button * 28, y + 17), 8, 8);
    }
    painter.restore();
    widget.render(&painter, QPoint(x, y + 34));
    widget.hide();
}

void Editor(QPainter &painter)
{
    Wallpaper(painter, 0);
    TopBar(painter);
    // The stack-allocated window owns its layout and child widgets, so all of them are destroyed
    // when the scene function returns, after Window has rendered them.
    QWidget window;
    window.resize(1800, 980);
    auto *layout = new QHBoxLayout(&window);
    auto *tree = new QTreeWidget;
    tree->setHeaderLabel(QStringLiteral("Project"));
    const QStringList icons = Icons(16);
    const QStringList names = {QStringLiteral("app"), QStringLiteral("components"),
        QStringLiteral("graphics"), QStringLiteral("codecs"), QStringLiteral("tests")};
    for (int folder = 0; folder < names.size(); ++folder) {
        auto *item = new QTreeWidgetItem(tree, {names[folder]});
        // Icon indices such as folder × 13 and 200 + file may exceed the list size; Icon wraps
        // them.
        item->setIcon(0, Icon(icons, folder * 13, 16));
        for (int file = 0; file < 8; ++file) {
            auto *child = new QTreeWidgetItem(item, {QStringLiteral("unit%1.cpp").arg(file)});
            child->setIcon(0, Icon(icons, 200 + file, 16));
        }
        // Only the first three folders are expanded, which leaves two collapsed nodes in the tree.
        item->setExpanded(folder < 3);
    }
    tree->setMaximumWidth(320);
    layout->addWidget(tree);
    auto *text = new QPlainTextEdit;
    text->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 11));
    text->setPlainText(Code(120).join(QLatin1Char('\n')));
    layout->addWidget(text);
    Window(painter, window, 60, 50, QStringLiteral("stdio.h — Editor"));
}

void Files(QPainter &painter)
{
    Wallpaper(painter, 1);
    TopBar(painter);
    QWidget window;
    window.resize(1700, 940);
    auto *layout = new QHBoxLayout(&window);
    auto *places = new QListWidget;
    const QStringList small = Icons(24);
    const QStringList placeNames = {QStringLiteral("Recent"), QStringLiteral("Home"),
        QStringLiteral("Documents"), QStringLiteral("Downloads"), QStringLiteral("Music"),
        QStringLiteral("Pictures"), QStringLiteral("Videos"), QStringLiteral("Trash")};
    for (int i = 0; i < placeNames.size(); ++i)
        new QListWidgetItem(QIcon(Icon(small, i * 31, 24)), placeNames[i], places);
    places->setMaximumWidth(240);
    layout->addWidget(places);
    auto *grid = new QListWidget;
    grid->setViewMode(QListView::IconMode);
    grid->setIconSize(QSize(64, 64));
    grid->setGridSize(QSize(130, 110));
    const QStringList large = Icons(64);
    // Splits the prose into words; value() falls back to "file" once i × 3 runs past the word
    // count, which happens at most at index 267.
    const QStringList words
        = Prose(200).join(QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < 90; ++i)
        new QListWidgetItem(QIcon(Icon(large, i * 7, 64)),
            words.value(i * 3, QStringLiteral("file")) + QStringLiteral(".txt"), grid);
    layout->addWidget(grid);
    Window(painter, window, 110, 70, QStringLiteral("Files"));
}

void Document(QPainter &painter)
{
    Wallpaper(painter, 2);
    TopBar(painter);
    QWidget window;
    window.resize(1500, 980);
    auto *layout = new QVBoxLayout(&window);
    auto *page = new QTextBrowser;
    const QStringList prose = Prose(160);
    QString html = QStringLiteral("<h1 style='font-family:\"Nimbus Roman\"'>%1</h1>").arg(prose[0]);
    for (int paragraph = 0; paragraph < 12; ++paragraph) {
        const QString face = paragraph % 3 == 0
            ? QStringLiteral("DejaVu Serif")
            : (paragraph % 3 == 1 ? QStringLiteral("Nimbus Sans") : QStringLiteral("DejaVu Sans"));
        // The two-string arg fills %1 and %2; the chained calls then fill %3 (sizes cycling 10 to
        // 13 pt) and %4.
        html += QStringLiteral("<h3>%1</h3><p style='font-family:\"%2\"; font-size:%3pt'>%4</p>")
                    .arg(prose[paragraph * 11 + 3], face)
                    .arg(10 + paragraph % 4)
                    .arg(prose.mid(paragraph * 11 + 4, 10).join(QLatin1Char(' ')));
    }
    page->setHtml(html);
    layout->addWidget(page);
    // Window renders the browser first, so the photograph drawn afterwards lands on top of the
    // page area.
    Window(painter, window, 210, 50, QStringLiteral("GNU General Public License — Browser"));
    // The figure in the page: a photograph.
    DrawPhotograph(painter, QRect(900, 380, 760, 500), 7);
}

void Settings(QPainter &painter)
{
    Wallpaper(painter, 3);
    TopBar(painter);
    // Only the first tab's page is visible when the tab widget is rendered; the other three are
    // built but not shown.
    QTabWidget window;
    window.resize(1100, 800);
    for (int tab = 0; tab < 4; ++tab) {
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        for (int group = 0; group < 3; ++group) {
            // Indices reach at most 3 × 9 + 2 + 2 = 31, within the 40 lines read; titles are cut
            // to 40 characters.
            auto *box = new QGroupBox(Prose(40)[tab * 9 + group + 2].left(40));
            auto *inner = new QVBoxLayout(box);
            inner->addWidget(new QCheckBox(QStringLiteral("Enable the option %1").arg(group)));
            inner->addWidget(new QRadioButton(QStringLiteral("Choice A")));
            auto *slider = new QSlider(Qt::Horizontal);
            // The default slider range is 0–99, so the three groups show 20, 45 and 70.
            slider->setValue(20 + group * 25);
            inner->addWidget(slider);
            auto *combo = new QComboBox;
            combo->addItem(QStringLiteral("Automatic"));
            inner->addWidget(combo);
            auto *progress = new QProgressBar;
            progress->setValue(30 + group * 20);
            inner->addWidget(progress);
            inner->addWidget(new QSpinBox);
            layout->addWidget(box);
        }
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(new QPushButton(QStringLiteral("Cancel")));
        buttons->addWidget(new QPushButton(QStringLiteral("Apply")));
        layout->addLayout(buttons);
        window.addTab(page, QStringLiteral("Page %1").arg(tab + 1));
    }
    Window(painter, window, 400, 120, QStringLiteral("Settings"));
}

void Terminal(QPainter &painter)
{
    Wallpaper(painter, 4);
    TopBar(painter);
    const QStringList code = Code(200);
    const QStringList prose = Prose(200);
    // Two terminals are placed side by side at x = 40 and x = 1000. The second is drawn last and
    // with an active title bar, so it looks focused.
    for (int terminal = 0; terminal < 2; ++terminal) {
        QPlainTextEdit window;
        window.resize(900, 960);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Base, QColor(25, 25, 30));
        palette.setColor(QPalette::Text, QColor(200, 220, 200));
        window.setPalette(palette);
        window.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
        QString html;
        const QStringList &lines = terminal == 0 ? code : prose;
        for (int line = 0; line < 60; ++line) {
            const QString colour = line % 7 == 0
                ? QStringLiteral("#8ae234")
                : (line % 5 == 0 ? QStringLiteral("#729fcf") : QStringLiteral("#d3d7cf"));
            html += QStringLiteral("<span style='color:%1'>user@host:~$ %2</span><br>")
                        .arg(colour, lines[line + terminal * 3].toHtmlEscaped());
        }
        window.appendHtml(html);
        Window(painter, window, 40 + terminal * 960, 50, QStringLiteral("Terminal"), terminal == 1);
    }
}

void Photo(QPainter &painter)
{
    // Unlike the other scenes, this one uses a flat dark backdrop instead of a wallpaper.
    painter.fillRect(QRect(0, 0, LogicalWidth, LogicalHeight), QColor(40, 40, 40));
    TopBar(painter);
    QToolBar bar;
    bar.resize(LogicalWidth, 44);
    const QStringList icons = Icons(24);
    for (int i = 0; i < 12; ++i)
        bar.addAction(QIcon(Icon(icons, 40 + i * 17, 24)), QStringLiteral("Tool %1").arg(i));
    bar.setAttribute(Qt::WA_DontShowOnScreen);
    bar.show();
    bar.render(&painter, QPoint(0, 28));
    // The photograph starts at 72 = 28 (top bar) + 44 (toolbar) and fills the rest of the canvas.
    DrawPhotograph(painter, QRect(0, 72, LogicalWidth, LogicalHeight - 72), 3);
}

void Sheet(QPainter &painter)
{
    Wallpaper(painter, 5);
    TopBar(painter);
    QTableWidget window(60, 18);
    window.resize(1860, 1000);
    // A fixed seed makes the numbers identical on every run. Each value is random() % 100000 /
    // 100, giving 0.00–999.99, e.g. 123456 gives 234.56.
    std::mt19937 random(11);
    for (int row = 0; row < 60; ++row) {
        for (int column = 0; column < 18; ++column) {
            const QString text = column == 0
                ? Prose(80)[row % 80].left(16)
                : QString::number(static_cast<double>(random() % 100000) / 100.0, 'f', 2);
            window.setItem(row, column, new QTableWidgetItem(text));
        }
    }
    window.setShowGrid(true);
    Window(painter, window, 30, 40, QStringLiteral("Budget.ods — Spreadsheet"));
}

void Windows(QPainter &painter)
{
    // Drawing order sets the stacking: the desktop icons, then Notes, the image viewer and its
    // photograph, and finally the active About dialog on top.
    Wallpaper(painter, 6);
    TopBar(painter);
    const QStringList desktopIcons = Icons(48);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    painter.setPen(Qt::white);
    for (int i = 0; i < 8; ++i) {
        // Icons are spaced 100 pixels apart, and each label sits 52 pixels below the top of its
        // icon.
        painter.drawPixmap(30, 60 + i * 100, Icon(desktopIcons, i * 23, 48));
        painter.drawText(
            QRect(10, 112 + i * 100, 90, 20), Qt::AlignCenter, QStringLiteral("Item %1").arg(i));
    }
    QPlainTextEdit notes;
    notes.resize(800, 600);
    notes.setFont(QFont(QStringLiteral("Nimbus Sans"), 12));
    notes.setPlainText(Prose(60).join(QLatin1Char('\n')));
    Window(painter, notes, 200, 120, QStringLiteral("Notes"), false);
    QWidget viewer;
    viewer.resize(700, 460);
    // The viewer is an empty widget; its client area starts at 300 + 34 = 334, which is exactly
    // where the photograph is drawn over it.
    Window(painter, viewer, 700, 300, QStringLiteral("holiday.jpg — Image Viewer"), false);
    DrawPhotograph(painter, QRect(700, 334, 700, 460), 21);
    QWidget dialog;
    dialog.resize(560, 300);
    auto *layout = new QVBoxLayout(&dialog);
    auto *icon = new QLabel;
    icon->setPixmap(Icon(Icons(96), 5, 96));
    layout->addWidget(icon);
    layout->addWidget(new QLabel(Prose(10)[1]));
    auto *menu = new QMenuBar;
    menu->addMenu(QStringLiteral("&File"));
    menu->addMenu(QStringLiteral("&Edit"));
    layout->setMenuBar(menu);
    layout->addWidget(new QPushButton(QStringLiteral("OK")));
    Window(painter, dialog, 1200, 160, QStringLiteral("About"));
}

} // namespace

QString SceneName(int index)
{
    // The order must match the scenes table in RenderScene so that names and pictures agree.
    static const char *const names[SceneCount]
        = {"editor", "files", "document", "settings", "terminal", "photo", "sheet", "windows"};
    // Out-of-range indices are clamped to the nearest valid one, so -1 gives "editor" and 99 gives
    // "windows".
    return QString::fromLatin1(names[std::clamp(index, 0, SceneCount - 1)]);
}

QImage RenderScene(int index, int width, int height)
{
    // The static initialiser runs only on the first call, setting the Fusion style before this
    // call creates any widget; later calls skip it, and the cast to void avoids an unused-variable
    // warning.
    static const bool styled = [] {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return true;
    }();
    (void)styled;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The factors differ when the aspect ratio is not 16:9, which stretches the scene, e.g.
    // 1280×1024 gives about 0.667 horizontally and 0.948 vertically.
    painter.scale(
        static_cast<double>(width) / LogicalWidth, static_cast<double>(height) / LogicalHeight);
    using Scene = void (*)(QPainter &);
    static constexpr Scene scenes[SceneCount]
        = {Editor, Files, Document, Settings, Terminal, Photo, Sheet, Windows};
    // The index is clamped the same way as in SceneName, so both functions always pick the same
    // scene.
    scenes[std::clamp(index, 0, SceneCount - 1)](painter);
    return image;
}

} // namespace screenshots
