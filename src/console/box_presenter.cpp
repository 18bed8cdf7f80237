#include "console/box_presenter.h"

#include <QMessageBox>

namespace tivalo {
namespace {

void exec(QMessageBox::Icon icon, const QString& title, QWidget* parent, const QString& text) {
    // A parent keeps the box from counting as a window of its own, so that
    // closing it never ends the program while the main window is hidden.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void MessageBoxPresenter::showMessage(QWidget* parent, const QString& text) {
    exec(QMessageBox::NoIcon, title_, parent, text);
}

void MessageBoxPresenter::showError(QWidget* parent, const QString& text) {
    exec(QMessageBox::Critical, title_, parent, text);
}

}  // namespace tivalo
