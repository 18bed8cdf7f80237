// A BoxPresenter that records every box instead of opening it, and returns
// at once as if the operator had pressed OK.
#ifndef TIVALO_TESTS_SUPPORT_RECORDING_PRESENTER_H
#define TIVALO_TESTS_SUPPORT_RECORDING_PRESENTER_H

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "console/box_presenter.h"
#include "qt_printers.h"

namespace tivalo::test {

struct ShownBox {
    enum Kind { Message, Error } kind;
    QString text;
    bool parentVisible;  // whether the box's parent window was showing
    QString reason;      // shown beside the text; empty when none
};

class RecordingPresenter : public BoxPresenter {
public:
    void showMessage(QWidget* parent, const QString& text, const QString& reason) override {
        record(ShownBox{ShownBox::Message, text, parent && parent->isVisible(), reason});
    }
    void showError(QWidget* parent, const QString& text, const QString& reason) override {
        record(ShownBox{ShownBox::Error, text, parent && parent->isVisible(), reason});
    }

    QStringList texts(ShownBox::Kind kind) const {
        QStringList out;
        for (const ShownBox& box : boxes)
            if (box.kind == kind) out << box.text;
        return out;
    }
    QStringList messages() const { return texts(ShownBox::Message); }
    QStringList errors() const { return texts(ShownBox::Error); }

    std::vector<ShownBox> boxes;
    // Runs while each box is "open", before it is recorded as closed.
    std::function<void(const ShownBox&)> whileOpen;

private:
    void record(const ShownBox& box) {
        boxes.push_back(box);
        if (whileOpen) whileOpen(box);
    }
};

}  // namespace tivalo::test

#endif
