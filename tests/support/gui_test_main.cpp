// The console tests' main: a QApplication on the offscreen platform (also
// when ctest lists the tests, which it does without the tests' environment),
// with the numbers of the Brazilian locale whatever the machine's, so the
// window's prices are known texts ("13,75"). The other categories keep the
// locale the tests were started in.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsEmpty("LC_ALL")) {  // LC_ALL would hide LC_NUMERIC
        qputenv("LANG", qgetenv("LC_ALL"));
        qunsetenv("LC_ALL");
    }
    qputenv("LC_NUMERIC", "pt_BR.UTF-8");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
