#include "console/program.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "catalogue/uDM1.h"
#include "console/uPrincipal.h"

namespace tivalo {

QString applicationTitle() { return QStringLiteral("Tivalo Busca Preço"); }

namespace {

const char* const kUsage =
    "Usage: buscapreco [--help | --version]\n"
    "\n"
    "Tivalo Busca Preço: the server of the shop's price-checker terminals and\n"
    "its operator console (one window). Without arguments the console starts.\n"
    "\n"
    "It reads arquivo.ini in the folder of its executable's real path and\n"
    "writes the instant text ([BP]) back there when its window closes, so that\n"
    "folder must be writable by the operator. Every message box and error box\n"
    "it shows is also written to standard error, one line with a time stamp;\n"
    "a failed database connection or server start adds a line with the reason.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's name and version\n";

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    if (argc <= 1) return line;
    const QString first = QString::fromLocal8Bit(argv[1]);
    if (argc == 2 && first == QLatin1String("--help")) {
        line.action = CommandLine::Action::kHelp;
        line.text = QString::fromUtf8(kUsage);
    } else if (argc == 2 && first == QLatin1String("--version")) {
        line.action = CommandLine::Action::kVersion;
        line.text = QStringLiteral("buscapreco (%1) V. 11\n").arg(applicationTitle());
    } else {
        const bool known = first == QLatin1String("--help") || first == QLatin1String("--version");
        const QString wrong = known ? QString::fromLocal8Bit(argv[2]) : first;
        line.action = CommandLine::Action::kRefuse;
        line.text = QStringLiteral("buscapreco: %1 '%2'\nTry 'buscapreco --help'.\n")
                        .arg(known ? QStringLiteral("unexpected argument")
                                   : QStringLiteral("unknown argument"),
                             wrong);
    }
    return line;
}

QString settingsPathBesideExecutable() {
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    QString folder = executable.canonicalPath();
    if (folder.isEmpty()) folder = executable.absolutePath();
    return QDir(folder).filePath(QStringLiteral("arquivo.ini"));
}

int runProgram(const QString& settingsPath, BoxPresenter& presenter) {
    struct Globals {
        ~Globals() {
            DM1 = nullptr;
            FPrincipal = nullptr;
        }
    } clearGlobals;

    // The window ends the program itself, when its close handler completes:
    // neither a box closed while the window is hidden (in the tray, or
    // before a failed start-up ends) nor the hidden window must end it.
    QApplication::setQuitOnLastWindowClosed(false);

    TDM1 dataModule(settingsPath);
    DM1 = &dataModule;
    TFPrincipal window(dataModule, presenter);
    if (window.connectionFailed()) {
        window.showPendingBoxes();
        return 1;
    }
    QObject::connect(&window, &TFPrincipal::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    return QApplication::exec();
}

}  // namespace tivalo
