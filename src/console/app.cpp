// buscapreco: the operator console of Tivalo Busca Preço.
#include <QApplication>
#include <cstdio>
#include <exception>

#include "console/box_presenter.h"
#include "console/program.h"

int main(int argc, char* argv[]) {
    // Before QApplication, which needs a display and takes Qt's own options.
    const tivalo::CommandLine commandLine = tivalo::readCommandLine(argc, argv);
    if (commandLine.action != tivalo::CommandLine::Action::kStart) {
        const QByteArray text = commandLine.text.toLocal8Bit();
        std::FILE* out = commandLine.status() == 0 ? stdout : stderr;
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out);
        return std::fflush(out) == 0 ? commandLine.status() : 1;
    }
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tivalo-buscapreco"));
    // No application display name: Qt would append it to the caption that
    // FormShow sets. The boxes carry the title through their presenter.
    try {
        tivalo::MessageBoxPresenter presenter(tivalo::applicationTitle());
        return tivalo::runProgram(tivalo::settingsPathBesideExecutable(), presenter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "buscapreco: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "buscapreco: unknown error\n");
    }
    return 2;
}
