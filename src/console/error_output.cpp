/*
 * Flattens a text to one line, stamps it with a time and writes it to standard error as UTF-8.
 */
#include "console/error_output.h"

#include <QStringList>
#include <cstdio>

namespace tivalo {

// "a\r\n\r\n b\tc" gives "a / b c"; a text of blank lines gives an empty string.
QString singleLine(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList lines;
    for (QString line : plain.split(u'\n')) {
        // Done before trimming, so a line of control characters alone is dropped as empty.
        for (QChar& c : line)
            if (c.category() == QChar::Other_Control) c = u' ';
        line = line.trimmed();
        if (!line.isEmpty()) lines << line;
    }
    return lines.join(QStringLiteral(" / "));
}

QString timeStampedLine(const QDateTime& when, const QString& text) {
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + u' ' + singleLine(text);
}

void writeErrorLine(const QString& text) {
    // The line feed is added last, since singleLine would remove it.
    const QByteArray line = (timeStampedLine(QDateTime::currentDateTime(), text) + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace tivalo
