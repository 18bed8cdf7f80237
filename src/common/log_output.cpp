#include "common/log_output.h"

#include <QDateTime>
#include <cstdio>

namespace tivalo {

// Placeholder until the journal and the repeat filter land.
void writeLogLine(LogPriority, const QString& text) {
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + u' ' +
         text + u'\n')
            .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace tivalo
