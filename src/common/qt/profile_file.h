// The settings file for the Qt side: SettingsFile (common/text/settings_file.h,
// where the file's rules are) with QString names, values and path.
//
// A missing file, section or key gives the default; a key present with an
// empty value gives "". Not thread safe; one object per file per thread.
#ifndef TIVALO_COMMON_PROFILE_FILE_H
#define TIVALO_COMMON_PROFILE_FILE_H

#include <QList>
#include <QString>
#include <optional>

#include "common/text/settings_document.h"
#include "common/text/settings_file.h"

namespace tivalo {

// The settings file as read once (ProfileFile::load): every value comes
// from that one reading, none from the disk.
class ProfileSnapshot {
public:
    explicit ProfileSnapshot(SettingsDocument document);

    // As ProfileFile's functions of the same names.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    std::optional<QString> read(const QString& section, const QString& key) const;

private:
    SettingsDocument document_;
};

// One key to write: section/key = value.
struct ProfileEntry {
    QString section;
    QString key;
    QString value;
};

class ProfileFile {
public:
    explicit ProfileFile(QString path);

    const QString& path() const { return path_; }

    // The value of section/key, or `defaultValue`. A file that exists but
    // cannot be read gives the default, as a missing one does.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue) const;

    // The value of section/key, or nullopt when the file, the section or the
    // key is missing (or the file cannot be read); a key present with an
    // empty value gives "".
    std::optional<QString> read(const QString& section, const QString& key) const;

    // The file read and parsed once, for reading several values.
    ProfileSnapshot load() const;

    // Writes section/key = value. Throws Error("Unable to write to <path>")
    // when the file cannot be written, its reason why (writeFailureReason,
    // common/qt/write_failure.h); the file is then as it was.
    void writeString(const QString& section, const QString& key, const QString& value);

    // Writes each entry in turn with one read of the file and one replace:
    // all of them, or none with Error("Unable to write to <path>") and its
    // reason, as writeString.
    void writeStrings(const QList<ProfileEntry>& entries);

private:
    QString path_;
    SettingsFile file_;
};

}  // namespace tivalo

#endif
