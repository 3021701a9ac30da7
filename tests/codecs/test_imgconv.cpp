// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/ico.h"
#include "codecs/metafile/metafile.h"
#include "codectest/CodecTest.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace codectest;

namespace fs = std::filesystem;

namespace {

// The child's exit code, or -1 when it did not exit normally (for example, when a signal killed
// it).
struct Outcome {
    int status = -1;
    std::string error; // what went to standard error
};

// Each test gets its own temporary folder, which holds both the converter's outputs and its
// captured standard error.
class Imgconv : public ::testing::Test
{
protected:
    const TemporaryFolder dir;

    // Runs the IMGCONV program through the shell with each path in single quotes, sends its
    // standard error to a file in the folder, then reads that file back.
    Outcome run(const fs::path &input, const fs::path &output)
    {
        const fs::path errors = dir / "stderr.txt";
        const std::string command = std::string("'") + IMGCONV + "' '" + input.string() + "' '"
            + output.string() + "' 2>'" + errors.string() + "'";
        // std::system returns a wait status, not the exit code, so the WIFEXITED and WEXITSTATUS
        // macros below decode it.
        const int status = std::system(command.c_str());
        const std::vector<std::uint8_t> text = readFile(errors);
        return {
            WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text.begin(), text.end())};
    }
};

} // namespace

TEST_F(Imgconv, WritesTheFormatOfTheOutputsExtension)
{
    const fs::path input = fixturePath("png/rgba8.png");
    const Picture expected = reference("png/rgba8.expected.ppm");
    // The mixed-case names check that the writer is picked from the extension whatever its case.
    for (const char *name : {"out.bmp", "out.PnG", "out.Jpg"}) {
        SCOPED_TRACE(name);
        const Outcome result = run(input, dir / name);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.error, "");
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString((dir / name).string())));
        EXPECT_EQ(image.width(), expected.width);
        EXPECT_EQ(image.height(), expected.height);
        // JPEG is lossy, so only its size is checked, not its pixels.
        if (std::string(name) != "out.Jpg") {
            // Reference pixels are stored row by row, 13 to a row, so (3, 2) is index 2 × 13 + 3 =
            // 29; the mask drops QImage's alpha byte.
            EXPECT_EQ(image.pixel(3, 2) & 0xFFFFFFu, expected.pixels[2 * 13 + 3]);
        }
    }
}

TEST_F(Imgconv, RefusesWithOneLineAndStatus1)
{
    const fs::path png = fixturePath("png/rgb8.png");
    // Every case must end with status 1, exactly one line on standard error and no output file.
    // out.jpeg is refused even though out.Jpg is written.
    const std::pair<fs::path, fs::path> cases[] = {
        {dir / "missing.png", dir / "out.png"},    // input cannot be read
        {fixturePath("png"), dir / "out.png"},     // a folder
        {png, dir / "no-such-folder" / "out.png"}, // output cannot be written
        {png, dir / "out.gif"},                    // no writer for the extension
        {png, dir / "out.jpeg"},
    };
    for (const auto &[input, output] : cases) {
        SCOPED_TRACE(input.string() + " -> " + output.string());
        const Outcome result = run(input, output);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(Imgconv, RefusesIcons)
{
    const fs::path icon = fixturePath("imgconv/icon.ico");
    const Outcome result = run(icon, dir / "icon.png");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.error.find("Icons are not converted"), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(dir / "icon.png"));
}

// The program draws a metafile inside its GUI application; imgconv has none of its own. Both must
// give the same pixels, text included.
TEST_F(Imgconv, DrawsMetafileTextAsTheProgramDoes)
{
    // The offscreen platform lets QGuiApplication start without a display; the 0 keeps any value
    // already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "test_imgconv";
    char *argv[] = {name, nullptr};
    const QGuiApplication application(argc, argv);
    for (const char *file : {"shapes.wmf", "shapes.emf"}) {
        SCOPED_TRACE(file);
        const fs::path input = fixturePath("metafile") / file;
        const TBitmap drawn = codecs::renderMetafile(readFile(input)).image;
        ASSERT_FALSE(drawn.Empty());
        // Counting the text's purple pixels proves that text was really drawn, so two blank
        // pictures cannot pass the comparison below.
        int purple = 0; // the fixture's text
        for (int y = 0; y < drawn.Height(); ++y) {
            for (int x = 0; x < drawn.Width(); ++x)
                purple += drawn.Pixel(x, y) == 0x800080;
        }
        ASSERT_GT(purple, 30);

        // The converter then draws the same file in its own process, and every pixel must equal
        // the program's drawing.
        const Outcome result = run(input, dir / "out.bmp");
        ASSERT_EQ(result.status, 0) << result.error;
        EXPECT_EQ(result.error, "");
        QImage converted;
        ASSERT_TRUE(converted.load(QString::fromStdString((dir / "out.bmp").string())));
        ASSERT_EQ(converted.size(), QSize(drawn.Width(), drawn.Height()));
        int differing = 0;
        for (int y = 0; y < drawn.Height(); ++y) {
            for (int x = 0; x < drawn.Width(); ++x)
                differing += (converted.pixel(x, y) & 0xFFFFFFu) != drawn.Pixel(x, y);
        }
        EXPECT_EQ(differing, 0);
    }
}
