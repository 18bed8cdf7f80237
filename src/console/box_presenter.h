// How the window shows its two kinds of modal box: the message box (a text
// and OK) and the error box (a text, an error icon and OK), both captioned
// with the application title.
#ifndef TIVALO_CONSOLE_BOX_PRESENTER_H
#define TIVALO_CONSOLE_BOX_PRESENTER_H

#include <QString>
#include <utility>

class QWidget;

namespace tivalo {

// GUI thread only. Both calls return when the operator has closed the box;
// while it is open a modal event loop runs, in which timers keep firing and
// queued calls are delivered. `parent` may be hidden or null.
class BoxPresenter {
public:
    virtual ~BoxPresenter() = default;
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    virtual void showError(QWidget* parent, const QString& text) = 0;
};

// The real boxes: QMessageBox, captioned `title`.
class MessageBoxPresenter final : public BoxPresenter {
public:
    explicit MessageBoxPresenter(QString title) : title_(std::move(title)) {}

    void showMessage(QWidget* parent, const QString& text) override;
    void showError(QWidget* parent, const QString& text) override;

private:
    QString title_;
};

}  // namespace tivalo

#endif
