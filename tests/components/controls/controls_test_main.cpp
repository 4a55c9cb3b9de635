// Test main of the control tests: the widgets need an application object, which must outlive
// every test and go before the process's own exit handlers run.

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
