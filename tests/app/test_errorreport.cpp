// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ErrorReport.h"
#include "graphics/Errors.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

// By these cases, a full stop is added when the last character's code is above '.', such as a
// letter or '/'. It is not added after ')', '-' or '.' itself, and an empty message stays empty.
TEST(ErrorReport, AddsAFullStopOnlyAfterCharactersThatSortAfterIt)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Disk full", "Disk full."},
        {"Done.", "Done."},
        {"List index out of bounds (3)", "List index out of bounds (3)"},
        {"Cannot create file \"/x/a.png\". Permission denied",
            "Cannot create file \"/x/a.png\". Permission denied."},
        {"Ends in a slash/", "Ends in a slash/."},
        {"Ends in a dash -", "Ends in a dash -"},
        {"", ""},
    };
    for (const auto &[message, shown] : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(message)), QString::fromUtf8(shown)) << message;
}

TEST(ErrorReport, GuardShowsOneErrorBoxAndDropsAborts)
{
    ScriptedDialogs dialogs;
    // Guarded returns a callable, and the trailing () runs it at once. The thrown error is caught
    // there and shown as one box instead of leaving the test.
    Guarded(dialogs, nullptr,
        [] { throw EFCreateError("Cannot create file \"/x\". No space left on device"); })();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Clipstow");
    EXPECT_EQ(dialogs.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.shown[0].text, "Cannot create file \"/x\". No space left on device.");
    // An EAbort and a normal return each show nothing, so the count stays at one.
    Guarded(dialogs, nullptr, [] { throw EAbort(); })();
    Guarded(dialogs, nullptr, [] {})();
    EXPECT_EQ(dialogs.shown.size(), 1u);
}
