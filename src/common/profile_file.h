// The settings file for the Qt side: SettingsFile (common/settings_file.h,
// where the file's rules are) with QString names, values and path.
//
// A missing file, section or key gives the default; a key present with an
// empty value gives "". Not thread safe; one object per file per thread.
#ifndef TIVALO_COMMON_PROFILE_FILE_H
#define TIVALO_COMMON_PROFILE_FILE_H

#include <QString>
#include <optional>

#include "common/settings_file.h"

namespace tivalo {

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

    // Writes section/key = value. Throws Error("Unable to write to <path>")
    // when the file cannot be written; the file is then as it was.
    void writeString(const QString& section, const QString& key, const QString& value);

private:
    QString path_;
    SettingsFile file_;
};

}  // namespace tivalo

#endif
