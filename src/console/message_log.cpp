#include "console/message_log.h"

#include "console/log_view.h"

namespace tivalo {
namespace {

bool isBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator; }

// Adds `text` to `out` as the lines its breaks make (CR LF is one break).
void splitInto(const QString& text, QStringList& out) {
    // QString's search for one character is vectorised: three of them cost
    // less than one pass that compares each character three times.
    if (!text.contains(u'\n') && !text.contains(u'\r') &&
        !text.contains(QChar::ParagraphSeparator)) {
        out << text;  // the usual case: the string itself, shared
        return;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isBreak(text[i])) continue;
        out << text.mid(start, i - start);
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    out << text.mid(start);
}

}  // namespace

MessageLog::MessageLog(LogView& view) { view.setModel(this); }

void MessageLog::append(const QStringList& lines) {
    QStringList split;
    split.reserve(lines.size());
    for (const QString& line : lines) splitInto(line, split);
    if (split.isEmpty()) return;
    const int first = static_cast<int>(lines_.size());
    beginInsertRows({}, first, first + static_cast<int>(split.size()) - 1);
    lines_.insert(lines_.end(), split.cbegin(), split.cend());
    endInsertRows();
    if (static_cast<int>(lines_.size()) - kLines >= kTrim) dropOldest();
}

void MessageLog::append(const QString& line) { append(QStringList{line}); }

void MessageLog::dropOldest() {
    const auto count = static_cast<int>(lines_.size()) - kLines;
    beginRemoveRows({}, 0, count - 1);
    lines_.erase(lines_.begin(), lines_.begin() + count);
    endRemoveRows();
}

void MessageLog::clear() {
    beginResetModel();
    std::deque<QString>().swap(lines_);  // gives the memory back too
    endResetModel();
}

QStringList MessageLog::lines() const { return {lines_.cbegin(), lines_.cend()}; }

int MessageLog::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant MessageLog::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    return lines_[static_cast<std::size_t>(index.row())];
}

}  // namespace tivalo
