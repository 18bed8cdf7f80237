#include "console/program.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "catalogue/uDM1.h"
#include "console/uPrincipal.h"

namespace tivalo {

QString applicationTitle() { return QStringLiteral("Tivalo Busca Preço"); }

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
