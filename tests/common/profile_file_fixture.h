// A temporary folder holding one settings file, for the profile-file tests.
#ifndef TIVALO_TESTS_COMMON_PROFILE_FILE_FIXTURE_H
#define TIVALO_TESTS_COMMON_PROFILE_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "common/qt/error.h"
#include "common/qt/profile_file.h"
#include "qt_printers.h"

namespace tivalo {

// Each test gets its own folder, which QTemporaryDir deletes with its contents when the fixture is
// destroyed. Bytes go in and out through plain QFile, so what a test expects on disk does not
// depend on ProfileFile.
class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name = QStringLiteral("arquivo.ini")) const {
        return dir_.filePath(name);
    }

    // A failed ASSERT returns from this helper only, not from the calling test. The QFile closes
    // on return, so the bytes are flushed before anything reads them back.
    void store(const QByteArray& bytes, const QString& name = QStringLiteral("arquivo.ini")) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray stored(const QString& name = QStringLiteral("arquivo.ini")) const {
        QFile file(path(name));
        // The marker keeps a failed open apart from an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // Everything in the folder, hidden files included.
    QStringList entries() const {
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    ProfileFile file() const { return ProfileFile(path()); }

    QTemporaryDir dir_;
};

// The message of the Error that writing BP/line1 = "new" to the file at
// `path` throws, "" when none.
inline QString writeNew(const QString& path) {
    try {
        ProfileFile(path).writeString("BP", "line1", "new");
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

// UTF-16 LE code units of `text`, without a byte-order mark.
inline QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        // Low byte first: U+00E7 gives E7 00. A character beyond U+FFFF is two QChars and gives
        // four bytes.
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

}  // namespace tivalo

#endif
