// SPDX-License-Identifier: GPL-3.0-or-later
// Files named in a copied file list: names that are not UTF-8, a FIFO, a very long list.
#include "FormFixture.h"
#include "codecs/pngwriter.h"

#include <filesystem>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

void writePng(const std::string &path, int width)
{
    std::ofstream out(path, std::ios::binary);
    codecs::encodePng(
        TBitmap(width, 3, PixelFormat::pf24bit), [&](const void *data, std::size_t size) {
            out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        });
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Opens a FIFO for writing if it is still needed after a while, so that a reader that waits
// for a writer is let go and the test can report it instead of hanging.
class FifoRescue
{
public:
    explicit FifoRescue(std::string fifo)
        : m_thread([this, fifo = std::move(fifo)] {
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_finished; }))
                return;
            m_rescued = true;
            const int writer = ::open(fifo.c_str(), O_WRONLY);
            ::close(writer);
        })
    { }
    ~FifoRescue() { finish(); }
    FifoRescue(const FifoRescue &) = delete;
    FifoRescue &operator=(const FifoRescue &) = delete;

    // True when the reader had to be let go.
    bool finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_rescued;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::atomic<bool> m_rescued = false;
    std::thread m_thread;
};

class Files : public FormFixture
{
protected:
    QTemporaryDir dir;
    std::string folder = QFile::encodeName(dir.path()).toStdString();

    // QTemporaryDir cannot remove names that are not UTF-8; the bytes can.
    ~Files() override { std::filesystem::remove_all(folder); }

    // Puts a file list on the clipboard; offscreen, the notifier hands the change to the capture
    // handler at once, which loads the names from that change's snapshot.
    void OfferUris(const QByteArray &uris)
    {
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("text/uri-list"), uris);
        QGuiApplication::clipboard()->setMimeData(mime);
    }
};

} // namespace

TEST_F(Files, NamesThatAreNotUtf8AreParkedAndAFifoIsPassedOver)
{
    writePng(folder + "/caf\xE9.png", 11); // a Latin-1 name, as old archives hold them
    writePng(folder + "/\xFF\xFE.PNG", 12);
    writePng(folder + "/plain.png", 13);
    ASSERT_EQ(::mkfifo((folder + "/pipe.png").c_str(), 0600), 0);
    const QByteArray base
        = "file://" + QUrl::toPercentEncoding(QString::fromUtf8(folder.c_str()), "/");
    FifoRescue rescue(folder + "/pipe.png");
    OfferUris(base + "/caf%E9.png\r\n" + base + "/pipe.png\r\n" + base + "/%FF%FE.PNG\r\n" + base
        + "/plain.png\r\n");
    EXPECT_FALSE(rescue.finish()) << "the FIFO held the window until a writer came";

    ASSERT_EQ(form->ParkedImages->Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->ParkedImages->GetBitmap(i).Width(), 11 + i);
    EXPECT_EQ(form->CurrentPos, 3);
    EXPECT_EQ(form->PB1->maximum(), 4);
    EXPECT_EQ(form->PB1->value(), 0);
}

// The bar's values stay exact, but it is not repainted for every one of many quick names.
TEST_F(Files, AHundredThousandNamesRepaintTheBarAtAPace)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    writePng(folder + "/last.png", 9);
    constexpr int count = 100000;
    QByteArray uris;
    for (int i = 0; i < count - 1; ++i)
        uris += "file://" + QFile::encodeName(dir.path()) + "/notes" + QByteArray::number(i)
            + ".txt\r\n";
    uris += "file://" + QFile::encodeName(dir.path()) + "/last.png\r\n";
    PaintCounter counter;
    form->PB1->installEventFilter(&counter);

    QElapsedTimer clock;
    clock.start();
    OfferUris(uris);
    const qint64 elapsed = clock.elapsed();
    form->PB1->removeEventFilter(&counter);
    std::printf("%d names: %lld ms, %d repaints of the bar\n", count,
        static_cast<long long>(elapsed), counter.paints);

    EXPECT_GE(counter.paints, 1); // the full bar at the end
    EXPECT_LE(counter.paints, elapsed / 20 + 3);
    ASSERT_EQ(form->ParkedImages->Count(), 1);
    EXPECT_EQ(form->ParkedImages->GetBitmap(0).Width(), 9);
    EXPECT_EQ(form->PB1->maximum(), count);
    EXPECT_EQ(form->PB1->value(), 0);
}

// An icon passes the extension test but is never parked; the same file as a PNG is.
TEST_F(Files, AnIconFileIsPassedOver)
{
    const std::filesystem::path icon = std::filesystem::path(CODEC_FIXTURES) / "imgconv/icon.ico";
    form->LoadAndParkFile(icon);
    EXPECT_EQ(form->ParkedImages->Count(), 0);
    writePng(folder + "/icon.png", 5);
    form->LoadAndParkFile(folder + "/icon.png");
    EXPECT_EQ(form->ParkedImages->Count(), 1);
}

// imgconv runs without a GUI application, yet converts a file by the window's own path: a metafile
// with text comes out pixel for pixel as the window parks it.
TEST_F(Files, ImgconvGivesTheBitmapTheWindowParks)
{
    for (const char *name : {"shapes.wmf", "shapes.emf"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path input
            = std::filesystem::path(CODEC_FIXTURES) / "metafile" / name;
        const std::string output = folder + "/" + name + ".bmp";
        const std::string command
            = std::string("'") + IMGCONV + "' '" + input.string() + "' '" + output + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const QImage converted(QString::fromStdString(output));

        const int before = form->ParkedImages->Count();
        form->LoadAndParkFile(input);
        ASSERT_EQ(form->ParkedImages->Count(), before + 1);
        const TBitmap &parked = form->ParkedImages->GetBitmap(before);
        ASSERT_EQ(converted.size(), QSize(parked.Width(), parked.Height()));

        int differing = 0;
        QRect where;     // of the differences, to tell text from shapes
        int textInk = 0; // the purple of the words "Wm"
        for (int y = 0; y < parked.Height(); ++y) {
            for (int x = 0; x < parked.Width(); ++x) {
                const TColor colour = parked.Pixel(x, y);
                if ((converted.pixel(x, y) & 0xFFFFFFu) != colour) {
                    ++differing;
                    where |= QRect(x, y, 1, 1);
                }
                textInk += colour == 0x800080u;
            }
        }
        EXPECT_GT(textInk, 30);
        EXPECT_EQ(differing, 0) << "within " << where.x() << "," << where.y() << " "
                                << where.width() << "x" << where.height();
    }
}
