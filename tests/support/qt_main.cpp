#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Widget and end-to-end tests share one QApplication for the whole run.
int main(int argc, char **argv)
{
    // Widget tests never need a display, also when CTest lists them without their environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
