// The settings file: a Windows-style profile file of [section] lines and
// key=value lines.
//
// Sections and keys match without regard to case; blanks around names and
// values are dropped; a value enclosed in a pair of matching quotes (' or ")
// loses them; a value is cut to 2047 characters. A missing file, section or
// key gives the default; a key present with an empty value gives "".
// Lines that are neither a section nor a key=value line are kept as they are
// and ignored when reading.
//
// Encoding: a file starting with the UTF-16 LE byte-order mark is UTF-16 LE;
// otherwise a file whose bytes are valid UTF-8 is UTF-8 (a UTF-8 BOM is kept);
// any other file is Windows-1252. A new file is UTF-8 with LF line breaks.
// Writes keep the file's encoding and line endings.
//
// Every operation opens and closes the file: reads see the file as it is on
// disk, and each write replaces the file atomically (a temporary file in the
// same folder, then rename), changing only the line of that key (or adding
// it at the end of its section, or adding the section at the end of the
// file) and keeping every other line byte for byte.
//
// Not thread safe; one object per file per thread.
#ifndef TIVALO_COMMON_PROFILE_FILE_H
#define TIVALO_COMMON_PROFILE_FILE_H

#include <QString>
#include <optional>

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
};

}  // namespace tivalo

#endif
