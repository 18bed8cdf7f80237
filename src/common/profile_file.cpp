/*
 * Lets QString callers use the UTF-16 settings file: names and values go in as views, and results
 * come back as new strings. readString() is read() with a default for nullopt, while writeString()
 * turns a failed write into an Error naming the path.
 */
#include "common/profile_file.h"

#include <QFile>

#include "common/error.h"
#include "common/utf16_view.h"

namespace tivalo {
// file_ is built from path_, so path_ must stay declared before it.
ProfileFile::ProfileFile(QString path)
    : path_(std::move(path)), file_(QFile::encodeName(path_).toStdString()) {}

QString ProfileFile::readString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    return read(section, key).value_or(defaultValue);
}

std::optional<QString> ProfileFile::read(const QString& section, const QString& key) const {
    const std::optional<std::u16string> value = file_.read(utf16View(section), utf16View(key));
    if (!value) return std::nullopt;
    return QString::fromStdU16String(*value);
}

void ProfileFile::writeString(const QString& section, const QString& key, const QString& value) {
    if (!file_.write(utf16View(section), utf16View(key), utf16View(value))) {
        throw Error(QStringLiteral("Unable to write to ") + path_);
    }
}

}  // namespace tivalo
