// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// For the main of a test program that needs a desktop of its own.

inline int RunAllTests(int &argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// CTest lists the tests right after the build, where there may be no desktop. True when only the
// list was asked for; it has then been written offscreen, with the status in `status`.
inline bool ListedTestsOnly(int &argc, char **argv, int &status)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--gtest_list_tests") {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            QApplication app(argc, argv);
            status = RunAllTests(argc, argv);
            return true;
        }
    }
    return false;
}
