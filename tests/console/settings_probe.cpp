// Prints the settings path the program would use, for the test that runs
// copies and links of this executable from other folders.
#include <QCoreApplication>
#include <cstdio>

#include "console/program.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::printf("%s\n", qPrintable(tivalo::settingsPathBesideExecutable()));
    return 0;
}
