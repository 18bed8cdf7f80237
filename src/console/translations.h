// The operator's language: the program's own catalogue and Qt's.
#ifndef TIVALO_CONSOLE_TRANSLATIONS_H
#define TIVALO_CONSOLE_TRANSLATIONS_H

#include <QLocale>
#include <QStringList>

namespace tivalo {

// Installs, for `locale`'s language (by default the system's, from LANG and
// LC_*), the program's catalogue (buscapreco_<lang>.qm, built into the
// program) and Qt's own (qtbase_<lang>.qm in Qt's translations folder,
// where the system has it: the standard buttons, the context menus). The
// program's texts are written in English; a locale with no catalogue
// (C, en_*) keeps them. The system's own texts (captions, the log's
// prefixes, the boxes' texts) are never translated, and neither is the
// program's log. Needs a QCoreApplication, which owns the translators.
// Returns the catalogues installed, by file name.
QStringList installTranslations(const QLocale& locale = QLocale::system());

}  // namespace tivalo

#endif
