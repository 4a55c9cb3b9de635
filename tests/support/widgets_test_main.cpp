// The main of a test program whose tests need widgets: one application object that outlives every
// test and goes before the process's own exit handlers run.

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
