// A text told to the operator in two forms: the English one the program's
// log keeps (administrators search the journal for it) and the one shown
// on screen, in the operator's language.
#ifndef TIVALO_COMMON_QT_WORDING_H
#define TIVALO_COMMON_QT_WORDING_H

#include <QString>
#include <utility>

namespace tivalo {

// `logged` goes to standard error and the journal as it stands; `shown` is
// what a box or the splash displays. A plain QString is both (a text of
// the system's own, or the words of libpq or the system, shown untouched).
struct Wording {
    Wording() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): any text is its own wording.
    Wording(const QString& both) : logged(both), shown(both) {}
    Wording(QString loggedText, QString shownText)
        : logged(std::move(loggedText)), shown(std::move(shownText)) {}

    bool isEmpty() const { return logged.isEmpty() && shown.isEmpty(); }

    QString logged;
    QString shown;
};

}  // namespace tivalo

#endif
