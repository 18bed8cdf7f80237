/*
 * Builds the text of two error boxes: the caller's reason, a blank line, then translated sentences
 * on what the failure means and what to do. Both public functions join these through afterReason
 * and keep no state; the wording follows the application's installed translations, and times and
 * dates the default locale.
 */
#include "console/operator_texts.h"

#include <QCoreApplication>
#include <QLocale>

namespace tivalo {
namespace {

// The error's own words first, then ours, a blank line between them.
QString afterReason(const QString& reason, const QString& ours) {
    // With no reason the separator goes too, or the box would open with blank lines.
    return reason.isEmpty() ? ours : reason + QStringLiteral("\n\n") + ours;
}

}  // namespace

QString reloadFailureShown(const QString& reason, const QDateTime& loadedAt,
                           const QDateTime& now) {
    QString meaning;
    // Tested first, since a null loadedAt has no date to compare or time to show.
    if (loadedAt.isNull()) {
        meaning = QCoreApplication::translate(
            "TFPrincipal",
            "No product list is loaded yet, so the terminals get no price until a reload "
            "completes.");
    } else if (loadedAt.date() == now.date()) {
        meaning = QCoreApplication::translate(
                      "TFPrincipal",
                      "The terminals are still answered from the product list loaded at %1.")
                      .arg(QLocale().toString(loadedAt.time(), QLocale::ShortFormat));
    } else {
        // Calendar dates decide, not elapsed hours: a list loaded at 23:50 whose reload fails at
        // 00:10 is shown with its date as well.
        meaning = QCoreApplication::translate(
                      "TFPrincipal",
                      "The terminals are still answered from the product list loaded on %1.")
                      .arg(QLocale().toString(loadedAt, QLocale::ShortFormat));
    }
    const QString next = QCoreApplication::translate(
        "TFPrincipal",
        "Check that the database server is on and can be reached from this computer. The "
        "console tries again every minute; \"Atualizar\" tries at once.");
    // One line break, not two, keeps the meaning and the advice together as one block below the
    // reason.
    return afterReason(reason, meaning + QStringLiteral("\n") + next);
}

QString settingsWriteFailureShown(const QString& reason) {
    return afterReason(
        reason,
        QCoreApplication::translate(
            "TFPrincipal",
            "The instant text was not saved, and the console stays open, serving the "
            "terminals.") +
            QStringLiteral("\n") +
            QCoreApplication::translate(
                "TFPrincipal",
                "The account that runs the console must be in the group that may write the "
                "file, and must have logged in again since it was added; then close the "
                "window again."));
}

}  // namespace tivalo
