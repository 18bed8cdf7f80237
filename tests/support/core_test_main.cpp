// The data-module tests' main: a QCoreApplication, so that a product reload
// can wait in a local event loop as it does in the console.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
