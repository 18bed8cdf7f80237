/*
 * Passes QString names and values to a SettingsFile and its parsed document as UTF-16, and turns
 * what comes back into QString. Reads on ProfileFile go through load() to a ProfileSnapshot, which
 * does the lookup in the document it holds. Writes go through writeStrings, where a failed write
 * becomes an Error.
 */
#include "common/qt/profile_file.h"

#include <QFile>
#include <vector>

#include "common/qt/error.h"
#include "common/qt/write_failure.h"
#include "common/text/utf16_view.h"

namespace tivalo {

ProfileSnapshot::ProfileSnapshot(SettingsDocument document) : document_(std::move(document)) {}

QString ProfileSnapshot::readString(const QString& section, const QString& key,
                                    const QString& defaultValue) const {
    return read(section, key).value_or(defaultValue);
}

std::optional<QString> ProfileSnapshot::read(const QString& section, const QString& key) const {
    const std::optional<std::u16string> value = document_.value(utf16View(section), utf16View(key));
    if (!value) return std::nullopt;
    return QString::fromStdU16String(*value);
}

// path_ is declared before file_ in the class, so it is already set when file_ is built from it;
// that order must stay.
ProfileFile::ProfileFile(QString path)
    : path_(std::move(path)), file_(QFile::encodeName(path_).toStdString()) {}

QString ProfileFile::readString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    return read(section, key).value_or(defaultValue);
}

std::optional<QString> ProfileFile::read(const QString& section, const QString& key) const {
    // Each call loads the file anew, so two calls in a row can see different contents; values that
    // must agree belong to one load().
    return load().read(section, key);
}

ProfileSnapshot ProfileFile::load() const { return ProfileSnapshot(file_.load()); }

void ProfileFile::writeString(const QString& section, const QString& key, const QString& value) {
    writeStrings({ProfileEntry{section, key, value}});
}

void ProfileFile::writeStrings(const QList<ProfileEntry>& entries) {
    std::vector<Setting> settings;
    settings.reserve(static_cast<std::size_t>(entries.size()));
    for (const ProfileEntry& entry : entries) {
        settings.push_back(
            {utf16View(entry.section), utf16View(entry.key), utf16View(entry.value)});
    }
    // The message gives the path as the caller named it, while the reason names written.where,
    // which can be the folder.
    const WriteResult written = file_.write(settings);
    if (!written)
        throw Error(QStringLiteral("Unable to write to ") + path_, writeFailureReason(written));
}

}  // namespace tivalo
