#include "common/profile_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <optional>

#include "common/error.h"
#include "common/profile_document.h"

namespace tivalo {
namespace {

// The file's contents, or nullopt when it cannot be opened or read.
std::optional<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

}  // namespace

ProfileFile::ProfileFile(QString path) : path_(std::move(path)) {}

QString ProfileFile::readString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    return read(section, key).value_or(defaultValue);
}

std::optional<QString> ProfileFile::read(const QString& section, const QString& key) const {
    const std::optional<QByteArray> bytes = readAll(path_);
    if (!bytes) return std::nullopt;
    return ProfileDocument::fromBytes(*bytes).value(section, key);
}

void ProfileFile::writeString(const QString& section, const QString& key, const QString& value) {
    const Error failure(QStringLiteral("Unable to write to ") + path_);

    // A file that exists but cannot be read is not replaced: its settings
    // would be lost.
    ProfileDocument document;
    if (QFileInfo::exists(path_)) {
        const std::optional<QByteArray> bytes = readAll(path_);
        if (!bytes) throw failure;
        document = ProfileDocument::fromBytes(*bytes);
    }
    document.setValue(section, key, value);

    // QSaveFile writes a temporary file beside the target and renames it over
    // the target on commit (keeping the target's permissions); until then the
    // old file stays as it was, and the temporary file is removed on failure.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) throw failure;
    const QByteArray bytes = document.toBytes();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        throw failure;
    }
    if (!file.commit()) throw failure;
}

}  // namespace tivalo
