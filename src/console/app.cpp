// buscapreco: the operator console of Tivalo Busca Preço.
#include <QApplication>
#include <cstdio>
#include <exception>

#include "console/box_presenter.h"
#include "console/program.h"

int main(int argc, char* argv[]) {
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
