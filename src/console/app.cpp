// buscapreco: the operator console of Tivalo Busca Preço, and its terminal
// service without a window.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "console/box_presenter.h"
#include "console/program.h"
#include "console/service_console.h"

namespace {

int run(const tivalo::CommandLine& commandLine, int argc, char* argv[]) {
    using Action = tivalo::CommandLine::Action;
    switch (commandLine.action) {
        case Action::kService: {
            // Before any thread starts, so that every thread leaves the stop
            // signals to the service's descriptor.
            tivalo::blockStopSignals();
            QCoreApplication app(argc, argv);
            return tivalo::runService(tivalo::settingsPathBesideExecutable());
        }
        case Action::kCheck: {
            QCoreApplication app(argc, argv);
            return 1;
        }
        case Action::kStart:
            break;
        default: {
            const QByteArray text = commandLine.text.toLocal8Bit();
            std::FILE* out = commandLine.status() == 0 ? stdout : stderr;
            std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out);
            return std::fflush(out) == 0 ? commandLine.status() : 1;
        }
    }
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tivalo-buscapreco"));
    // No application display name: Qt would append it to the caption that
    // FormShow sets. The boxes carry the title through their presenter.
    tivalo::MessageBoxPresenter presenter(tivalo::applicationTitle());
    return tivalo::runProgram(tivalo::settingsPathBesideExecutable(), presenter);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before QApplication, which needs a display and takes Qt's own options.
    const tivalo::CommandLine commandLine = tivalo::readCommandLine(argc, argv);
    try {
        return run(commandLine, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "buscapreco: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "buscapreco: unknown error\n");
    }
    return 2;
}
