// What the window's error boxes add under the error, in the operator's
// language: what the failure means for the terminals and what to do. The
// program's log keeps the error's own words alone.
#ifndef TIVALO_CONSOLE_OPERATOR_TEXTS_H
#define TIVALO_CONSOLE_OPERATOR_TEXTS_H

#include <QDateTime>
#include <QString>

namespace tivalo {

// A reload of the products that failed: `reason` (the error's own, may be
// empty), then that the terminals are still answered from the list loaded
// at `loadedAt` (its time in the locale's format; the date too when it is
// not today), or, when `loadedAt` is null, that no list is loaded and the
// terminals get no price; then what to check.
QString reloadFailureShown(const QString& reason, const QDateTime& loadedAt,
                           const QDateTime& now = QDateTime::currentDateTime());

// The settings file could not be written at the window's close: `reason`
// (the system's words, the account, the file's owner, group and mode),
// then that the instant text is not saved and the window stays open, and
// what to do.
QString settingsWriteFailureShown(const QString& reason);

}  // namespace tivalo

#endif
