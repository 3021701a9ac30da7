#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// For the main of a test program that needs a desktop of its own: CTest lists the tests right
// after the build, where there may be none. True when only the list was asked for; it has then
// been written offscreen, with the status in `status`.
inline bool ListedTestsOnly(int &argc, char **argv, int &status)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--gtest_list_tests") {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            QApplication app(argc, argv);
            testing::InitGoogleTest(&argc, argv);
            status = RUN_ALL_TESTS();
            return true;
        }
    }
    return false;
}
