// SPDX-License-Identifier: GPL-3.0-or-later
// Files named in a copied file list: names that are not UTF-8, a FIFO, a very long list, files
// on a mount that stops answering.
#include "FormFixture.h"
#include "codecs/pngwriter.h"
#include "support/StallingMount.h"
#include "support/WaitFor.h"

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
    // handler at once, which starts loading the names from that change's snapshot.
    void OfferUris(const QByteArray &uris)
    {
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("text/uri-list"), uris);
        QGuiApplication::clipboard()->setMimeData(mime);
    }

    QByteArray Uri(const std::filesystem::path &name)
    {
        return "file://" + QUrl::toPercentEncoding(QString::fromStdString(name.native()), "/")
            + "\r\n";
    }

    // Copies a PNG of the width as a program would.
    void ParkImageCopy(int width)
    {
        QByteArray png;
        codecs::encodePng(TBitmap(width, 3, PixelFormat::pf24bit),
            [&](const void *data, std::size_t size) {
                png.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
            });
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(mime);
    }

    bool LoadsFinish() { return WaitFor([&] { return !form->FilesLoading(); }); }

    std::vector<int> ParkedWidths()
    {
        std::vector<int> widths;
        for (int i = 0; i < form->ParkedImages->Count(); ++i)
            widths.push_back(form->ParkedImages->GetBitmap(i).Width());
        return widths;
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
    ASSERT_TRUE(LoadsFinish());
    EXPECT_FALSE(rescue.finish()) << "the FIFO held the reader until a writer came";

    ASSERT_EQ(form->ParkedImages->Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->ParkedImages->GetBitmap(i).Width(), 11 + i);
    EXPECT_EQ(form->CurrentPos, 3);
    EXPECT_EQ(form->PB1->maximum(), 4);
    EXPECT_EQ(form->PB1->value(), 0);
}

// A hundred thousand names are read out of the list and tried off the window's thread: the
// handler returns at once, the bar counts every name, and the one image among them is parked.
TEST_F(Files, AHundredThousandNamesLeaveTheWindowFree)
{
    writePng(folder + "/last.png", 9);
    constexpr int count = 100000;
    QByteArray uris;
    for (int i = 0; i < count - 1; ++i)
        uris += "file://" + QFile::encodeName(dir.path()) + "/missing" + QByteArray::number(i)
            + ".png\r\n";
    uris += "file://" + QFile::encodeName(dir.path()) + "/last.png\r\n";
    int highest = 0;
    QObject::connect(form->PB1, &QProgressBar::valueChanged,
        [&](int value) { highest = std::max(highest, value); });

    OfferUris(uris);
    EXPECT_TRUE(form->FilesLoading());
    ASSERT_TRUE(LoadsFinish());
    EXPECT_EQ(ParkedWidths(), std::vector<int> {9});
    EXPECT_EQ(form->PB1->maximum(), count);
    EXPECT_EQ(highest, count);
    EXPECT_EQ(form->PB1->value(), 0);
}

// A file whose open or read never returns is passed over after its deadline, the rest of the
// list loads, and a copy made meanwhile is parked after the list, in the order of the copies.
TEST_F(Files, FilesThatStopAnsweringArePassedOver)
{
    StallingMount mount;
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE here";
    writePng(folder + "/after.png", 13);
    for (const std::filesystem::path &stalled : {mount.OpenStalls(), mount.ReadStalls()}) {
        SCOPED_TRACE(stalled);
        form->ParkedImages->Clear();
        OfferUris(Uri(stalled) + Uri(folder + "/after.png"));
        ASSERT_TRUE(mount.WaitForOpen(stalled.filename().c_str()));
        ASSERT_TRUE(form->FilesLoading());
        ParkImageCopy(7);
        EXPECT_EQ(form->ParkedImages->Count(), 0) << "the copy came before the list";
        ASSERT_TRUE(LoadsFinish());
        EXPECT_EQ(ParkedWidths(), (std::vector<int> {13, 7}));
        EXPECT_EQ(form->PB1->value(), 0);
    }
}

// Other names on a mount that stalled are not tried again in that list, so a list of many files
// on a dead mount costs one deadline, not one each.
TEST_F(Files, AMountThatStalledIsNotAskedAgainInTheSameList)
{
    StallingMount mount;
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE here";
    writePng(folder + "/after.png", 13);
    OfferUris(Uri(mount.OpenStalls()) + Uri(mount.ReadStalls()) + Uri(folder + "/after.png"));
    ASSERT_TRUE(LoadsFinish());
    EXPECT_EQ(ParkedWidths(), std::vector<int> {13});
    EXPECT_FALSE(mount.WaitForOpen("read.png", 0));
}

// Closing the window while a reader is stuck in the kernel does not wait for it.
TEST_F(Files, TheWindowGoesWhileAReadIsStuck)
{
    StallingMount mount;
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE here";
    OfferUris(Uri(mount.OpenStalls()));
    ASSERT_TRUE(mount.WaitForOpen("open.png"));
    QElapsedTimer clock;
    clock.start();
    form2.reset();
    form.reset();
    EXPECT_LT(clock.elapsed(), 1000);
}

// An icon passes the extension test but is never parked; the same file as a PNG is.
TEST_F(Files, AnIconFileIsPassedOver)
{
    const std::filesystem::path icon = std::filesystem::path(CODEC_FIXTURES) / "imgconv/icon.ico";
    form->LoadAndParkFile(icon);
    ASSERT_TRUE(LoadsFinish());
    EXPECT_EQ(form->ParkedImages->Count(), 0);
    writePng(folder + "/icon.png", 5);
    form->LoadAndParkFile(folder + "/icon.png");
    ASSERT_TRUE(LoadsFinish());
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
        ASSERT_TRUE(LoadsFinish());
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
