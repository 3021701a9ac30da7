#include <QApplication>

#include <gtest/gtest.h>

// Widget and end-to-end tests share one QApplication for the whole run.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // CMake lists the tests right after the build, where there is no display to open.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
