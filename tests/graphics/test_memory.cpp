// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/Errors.h"
#include "graphics/MemoryHeadroom.h"
#include "graphics/TBitmap.h"
#include "support/AddressLimit.h"

#include <gtest/gtest.h>

using graphics::MemoryLimits;

namespace {

constexpr std::uint64_t MiB = std::uint64_t {1} << 20;

} // namespace

TEST(MemoryHeadroom, TheTightestLimitLessTheReserveIsLeft)
{
    const struct {
        const char *name;
        MemoryLimits limits;
        std::uint64_t headroom;
    } cases[] = {
        {"nothing known bounds nothing", {}, UINT64_MAX - graphics::MemoryReserve},
        {"system alone", {8192 * MiB, {}, {}}, 8192 * MiB - graphics::MemoryReserve},
        {"address space tighter", {8192 * MiB, 1024 * MiB, {}},
            1024 * MiB - graphics::MemoryReserve},
        {"cgroup tightest", {8192 * MiB, 1024 * MiB, 600 * MiB},
            600 * MiB - graphics::MemoryReserve},
        {"less than the reserve", {8192 * MiB, {}, graphics::MemoryReserve - 1}, 0},
        {"nothing at all", {0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphics::Headroom(c.limits), c.headroom);
    }
}

TEST(MemoryHeadroom, ReadsTheKernelsFormats)
{
    const char *meminfo = "MemTotal:       24683492 kB\n"
                          "MemFree:         1000000 kB\n"
                          "MemAvailable:   21225712 kB\n"
                          "Buffers:           12345 kB\n";
    EXPECT_EQ(graphics::ParseMemAvailable(meminfo), std::uint64_t {21225712} * 1024);
    // Kernels before 3.14 have no such line: the system then bounds nothing.
    EXPECT_EQ(graphics::ParseMemAvailable("MemTotal: 100 kB\nMemFree: 50 kB\n"), std::nullopt);
    EXPECT_EQ(graphics::ParseMemAvailable("MemAvailable: lots\n"), std::nullopt);

    EXPECT_EQ(graphics::ParseGroupBytes("max\n"), std::nullopt);
    EXPECT_EQ(graphics::ParseGroupBytes("536870912\n"), 536870912u);
    EXPECT_EQ(graphics::ParseGroupBytes(""), std::nullopt);
    // Version 1's "no limit" is a number larger than any memory, so it never binds.
    EXPECT_GT(
        graphics::ParseGroupBytes("9223372036854771712\n").value_or(0), std::uint64_t {1} << 62);
}

TEST(MemoryHeadroom, TheProcessLimitIsRead)
{
    const std::string result = test_support::inAddressLimitedChild(700 * MiB, [] {
        const MemoryLimits limits = graphics::CurrentMemoryLimits();
        if (!limits.addressSpaceLeft)
            return std::string("no address-space limit seen");
        return std::string(
            *limits.addressSpaceLeft <= 700 * MiB && *limits.addressSpaceLeft > 600 * MiB
                ? "seen"
                : "wrong: " + std::to_string(*limits.addressSpaceLeft));
    });
    EXPECT_EQ(result, "seen");
    // This machine runs Linux: the system's figure is always there.
    EXPECT_TRUE(graphics::CurrentMemoryLimits().systemAvailable.has_value());
}

// An image that would leave less than the reserve is refused as memory that cannot be had
// (the error a turn or a resize shows), before any page of it is taken; what exists stays.
TEST(MemoryHeadroom, ALargeBitmapThatDoesNotFitIsRefused)
{
    const std::string result = test_support::inAddressLimitedChild(512 * MiB, [] {
        TBitmap kept(3, 2, PixelFormat::pf24bit);
        kept.ScanLine(1)[0] = 7;
        std::string outcome;
        try {
            TBitmap large(12000, 8000, PixelFormat::pf32bit); // 384 MB
            outcome = "made " + std::to_string(large.Width());
        } catch (const EOutOfResources &error) {
            outcome = error.what();
        }
        TBitmap small(1000, 1000, PixelFormat::pf32bit); // far below the check
        if (kept.ScanLine(1)[0] != 7 || small.Width() != 1000)
            outcome += ", and the rest was harmed";
        return outcome;
    });
    EXPECT_EQ(result, "Not enough memory for an image of 12000 x 8000 pixels");
}
