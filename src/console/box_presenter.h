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
// queued calls are delivered. `parent` may be hidden or null. `text` is the
// box's text as it stands; `reason`, when not empty, is why the step
// failed, in the words of its source, shown beside the text.
class BoxPresenter {
public:
    virtual ~BoxPresenter() = default;
    virtual void showMessage(QWidget* parent, const QString& text, const QString& reason) = 0;
    virtual void showError(QWidget* parent, const QString& text, const QString& reason) = 0;
};

// The real boxes: QMessageBox, captioned `title`, with the text as its main
// text and the reason as its informative text. The reason's first
// paragraph (up to a blank line) is its source's words: one of more than
// kLongReason characters goes whole into the detailed text (behind the
// box's "Show Details..." button), its first line alone in the informative
// text, with the paragraphs after it.
class MessageBoxPresenter final : public BoxPresenter {
public:
    static constexpr int kLongReason = 600;

    explicit MessageBoxPresenter(QString title) : title_(std::move(title)) {}

    void showMessage(QWidget* parent, const QString& text, const QString& reason) override;
    void showError(QWidget* parent, const QString& text, const QString& reason) override;

private:
    QString title_;
};

}  // namespace tivalo

#endif
