// A TerminalView that records what the service shows and plays back what
// the operator typed.
#ifndef TIVALO_TESTS_SERVICE_RECORDING_VIEW_H
#define TIVALO_TESTS_SERVICE_RECORDING_VIEW_H

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

#include "service/terminal_view.h"

namespace tivalo::test {

class RecordingView : public TerminalView {
public:
    void appendLog(const QStringList& lines) override {
        log << lines;
        ++logAppends;
    }
    void setConfigStatus(ConfigStatus s) override { statuses.push_back(s); }
    QString configBox(ConfigBox box) const override { return boxes[box]; }
    void setConfigBox(ConfigBox box, const QString& text) override { boxes[box] = text; }
    QString instantLine1() const override { return line1; }
    QString instantLine2() const override { return line2; }
    QString instantTimeEx() const override { return timeEx; }
    void setTerminalList(const QStringList& e, int h) override {
        entries = e;
        highlighted = h;
        ++listUpdates;
    }
    int highlightedTerminal() const override { return highlighted; }
    void showMessage(const QString& text) override { messages << text; }

    // Recorded.
    QStringList log;
    int logAppends = 0;                  // calls of appendLog
    std::vector<ConfigStatus> statuses;  // every colour set, in order
    QStringList entries;
    int listUpdates = 0;
    QStringList messages;
    // Typed by the operator (and written by the service).
    std::array<QString, kConfigBoxCount> boxes;
    QString line1, line2, timeEx = QStringLiteral("5");
    int highlighted = -1;  // the operator may move it before a click
};

}  // namespace tivalo::test

#endif
