#include "console/box_presenter.h"

#include <QLabel>
#include <QMessageBox>

namespace tivalo {
namespace {

void exec(QMessageBox::Icon icon, const QString& title, QWidget* parent, const QString& text,
          const QString& reason) {
    // A parent keeps the box from counting as a window of its own, so that
    // closing it never ends the program while the main window is hidden.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // The reason's first paragraph is its source's words; what follows a
    // blank line is the console's own (what it means, what to do), always
    // shown.
    const qsizetype ours = reason.indexOf(QStringLiteral("\n\n"));
    const QString words = ours < 0 ? reason : reason.left(ours);
    if (words.size() > MessageBoxPresenter::kLongReason) {
        box.setInformativeText(words.section(u'\n', 0, 0).left(MessageBoxPresenter::kLongReason) +
                               (ours < 0 ? QString() : reason.mid(ours)));
        box.setDetailedText(words);
    } else if (!reason.isEmpty()) {
        box.setInformativeText(reason);
    }
    // The reason is the words of libpq or the system, never markup (a path
    // may hold "<").
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void MessageBoxPresenter::showMessage(QWidget* parent, const QString& text, const QString& reason) {
    exec(QMessageBox::NoIcon, title_, parent, text, reason);
}

void MessageBoxPresenter::showError(QWidget* parent, const QString& text, const QString& reason) {
    exec(QMessageBox::Critical, title_, parent, text, reason);
}

}  // namespace tivalo
