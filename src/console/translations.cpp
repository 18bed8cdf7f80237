/*
 * Installs the program's catalogue from its resources and Qt's from disk, each independently of
 * the other, and lists those that succeeded.
 */
#include "console/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tivalo {
namespace {

// The catalogue `name`_<lang>.qm from `folder`, for the first of the
// locale's languages that has one.
bool install(const QLocale& locale, const QString& name, const QString& folder) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, name, QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        // The application is already the parent, so a translator that failed would otherwise stay
        // in memory until the application ends.
        delete translator;
        return false;
    }
    return true;
}

}  // namespace

QStringList installTranslations(const QLocale& locale) {
    QStringList installed;
    if (!QCoreApplication::instance()) return installed;
    if (install(locale, QStringLiteral("buscapreco"), QStringLiteral(":/i18n")))
        installed << QStringLiteral("buscapreco");
    // Qt searches the translator installed last first, so this catalogue is asked before the
    // program's own.
    if (install(locale, QStringLiteral("qtbase"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installed << QStringLiteral("qtbase");
    return installed;
}

}  // namespace tivalo
