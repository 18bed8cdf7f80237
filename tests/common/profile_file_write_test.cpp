#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "as_nobody.h"
#include "common/qt/error.h"
#include "common/qt/profile_file.h"
#include "common/text/settings_file.h"
#include "profile_file_fixture.h"

namespace tivalo {
namespace {

using ProfileFileWriteTest = ProfileFileTest;

// A file with everything a write must leave alone.
const QByteArray kCrlfFile =
    "; Tivalo\r\n"
    "[bd]\r\n"
    "host = 10.0.0.1 \r\n"
    "\r\n"
    "[BP]\r\n"
    "  LINE1 = old \r\n"
    "line2=N\xC3\xA3o Perca!\r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "\r\n"
    "\r\n"
    "[other]\r\n"
    "x=1\r\n"
    "[bp]\r\n"
    "late=in the second BP\r\n";

TEST_F(ProfileFileWriteTest, ChangesOnlyTheLineOfTheKey) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
        const char* before;  // the line as in kCrlfFile
        const char* after;
    } cases[] = {
        {"bp", "line1", "Oferta", "  LINE1 = old \r\n", "LINE1=Oferta\r\n"},
        {"BP", "LINE2", "", "line2=N\xC3\xA3o Perca!\r\n", "line2=\r\n"},
        {"BP", "dup", "new", "dup=first\r\n", "dup=new\r\n"},
        {"bd", "HOST", "db.loja", "host = 10.0.0.1 \r\n", "host=db.loja\r\n"},
        {"other", "x", "Ação", "x=1\r\n", "x=A\xC3\xA7\xC3\xA3o\r\n"},
    };
    for (const auto& c : cases) {
        store(kCrlfFile);
        file().writeString(c.section, c.key, c.value);
        QByteArray expected = kCrlfFile;
        expected.replace(c.before, c.after);
        EXPECT_EQ(stored(), expected) << "[" << c.section << "] " << c.key;
        EXPECT_EQ(file().readString(c.section, c.key, "<default>"), c.value)
            << "[" << c.section << "] " << c.key;
    }
}

TEST_F(ProfileFileWriteTest, AddsAKeyAfterTheLastKeyOfItsSection) {
    store(kCrlfFile);
    file().writeString("BP", "timeex", "4");
    QByteArray expected = kCrlfFile;
    expected.replace("dup=second\r\n", "dup=second\r\ntimeex=4\r\n");
    EXPECT_EQ(stored(), expected);

    // The last section, ending without a line break.
    store("[a]\nx=1\n[BP]\nline1=a");
    file().writeString("BP", "line2", "b");
    EXPECT_EQ(stored(), "[a]\nx=1\n[BP]\nline1=a\nline2=b\n");

    // A section without keys: right after its header.
    store("[BP]\n; instant text\n\n[bd]\nhost=x\n");
    file().writeString("BP", "timeex", "4");
    EXPECT_EQ(stored(), "[BP]\ntimeex=4\n; instant text\n\n[bd]\nhost=x\n");
}

TEST_F(ProfileFileWriteTest, AddsAMissingSectionAtTheEnd) {
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {kCrlfFile, kCrlfFile + "[novo]\r\nk=v\r\n"},
        {"[bd]\nhost=x\n", "[bd]\nhost=x\n[novo]\nk=v\n"},
        {"[bd]\nhost=x", "[bd]\nhost=x\n[novo]\nk=v\n"},
        {"[bd]\r\nhost=x", "[bd]\r\nhost=x\r\n[novo]\r\nk=v\r\n"},
        {"", "[novo]\nk=v\n"},
        {"; only a comment\n", "; only a comment\n[novo]\nk=v\n"},
    };
    for (const auto& c : cases) {
        store(c.before);
        file().writeString("novo", "k", "v");
        EXPECT_EQ(stored(), c.after) << "before: " << testing::PrintToString(c.before);
    }
}

TEST_F(ProfileFileWriteTest, CreatesANewUtf8FileWithOnlyTheWrittenKeys) {
    ProfileFile profile = file();
    profile.writeString("BP", "line1", "Gande Promoção");
    profile.writeString("BP", "line2", "Não Perca!");
    profile.writeString("BP", "timeex", "4");
    EXPECT_EQ(stored(),
              "[BP]\n"
              "line1=Gande Promo\xC3\xA7\xC3\xA3o\n"
              "line2=N\xC3\xA3o Perca!\n"
              "timeex=4\n");
    EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
}

TEST_F(ProfileFileWriteTest, EveryValueReadsBackAsWritten) {
    const struct {
        const char* value;
        const char* line;  // as stored
    } cases[] = {
        // clang-format off
        {"plain", "k=plain"},
        {"", "k="},
        {" lead", "k=\" lead\""},
        {"trail\t", "k=\"trail\t\""},
        {"\"q\"", "k=\"\"q\"\""},
        {"'s'", "k=\"'s'\""},
        {"\"", "k=\""},
        {"a \"b\" c", "k=a \"b\" c"},
        {"x=y", "k=x=y"},
        {"; no comment", "k=; no comment"},
        // clang-format on
    };
    for (const auto& c : cases) {
        store("[s]\nk=old\n");
        file().writeString("s", "k", c.value);
        EXPECT_EQ(stored(), QByteArray("[s]\n") + c.line + "\n") << "value: '" << c.value << "'";
        EXPECT_EQ(file().readString("s", "k", "<default>"), c.value)
            << "value: '" << c.value << "'";
    }
}

TEST_F(ProfileFileWriteTest, ALineBreakInAValueCannotAddLines) {
    file().writeString("BP", "line1", "x\n[dadosbanco]\r\nsenha=segredo");
    EXPECT_EQ(stored(), "[BP]\nline1=x [dadosbanco]  senha=segredo\n");
    EXPECT_EQ(file().readString("dadosbanco", "senha", "<default>"), "<default>");
}

TEST_F(ProfileFileWriteTest, KeepsTheEncodingOfTheFile) {
    const struct {
        const char* name;
        QByteArray before;
        QByteArray after;  // once line2 is written as "Ação €"
    } cases[] = {
        {"UTF-8", "[BP]\nline1=Promo\xC3\xA7\xC3\xA3o\n",
         "[BP]\nline1=Promo\xC3\xA7\xC3\xA3o\nline2=A\xC3\xA7\xC3\xA3o \xE2\x82\xAC\n"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[BP]\nline1=Promo\xC3\xA7\xC3\xA3o\n",
         "\xEF\xBB\xBF[BP]\nline1=Promo\xC3\xA7\xC3\xA3o\nline2=A\xC3\xA7\xC3\xA3o \xE2\x82\xAC\n"},
        {"UTF-16 LE", "\xFF\xFE" + utf16le("[BP]\r\nline1=Promoção\r\n"),
         "\xFF\xFE" + utf16le("[BP]\r\nline1=Promoção\r\nline2=Ação €\r\n")},
        {"Windows-1252", "[BP]\nline1=Promo\xE7\xE3o\n",
         "[BP]\nline1=Promo\xE7\xE3o\nline2=A\xE7\xE3o \x80\n"},
    };
    for (const auto& c : cases) {
        store(c.before);
        file().writeString("BP", "line2", "Ação €");
        EXPECT_EQ(stored(), c.after) << c.name;
        EXPECT_EQ(file().readString("BP", "line1", ""), "Promoção") << c.name;
        EXPECT_EQ(file().readString("BP", "line2", ""), "Ação €") << c.name;
    }
}

TEST_F(ProfileFileWriteTest, Windows1252FileTakesTheClosestCharacterOrAQuestionMark) {
    store("[BP]\nline1=Promo\xE7\xE3o\n");
    file().writeString("BP", "line2", "Āő中");
    EXPECT_EQ(stored(), "[BP]\nline1=Promo\xE7\xE3o\nline2=Ao?\n");
}

// In a Windows-1252 file a character may map to a blank or a quote (U+2000
// and U+3000 to a space, fullwidth quotes to plain ones): whether the value
// goes in quotes is decided on what the file holds once mapped, so reading
// gives back the mapped value, its ends included. Another line keeps the
// file Windows-1252.
TEST_F(ProfileFileWriteTest, Windows1252ValuesThatMapToBlanksOrQuotesAtTheirEndsAreQuoted) {
    const struct {
        const char16_t* value;
        const char* line;       // as stored
        const char16_t* reads;  // the value mapped to the code page
    } cases[] = {
        {u"\u2000x\u2000", "line1=\" x \"", u" x "},
        {u"\u3000lead", "line1=\" lead\"", u" lead"},
        {u"trail\u205F", "line1=\"trail \"", u"trail "},
        {u"\u3000", "line1=\" \"", u" "},
        {u"\uFF02x\uFF02", "line1=\"\"x\"\"", u"\"x\""},
        {u"\uFF07x\uFF07", "line1=\"'x'\"", u"'x'"},
        {u"\u2000\u00E9", "line1=\" \xE9\"", u" \u00E9"},
        {u"a\u2000b", "line1=a b", u"a b"},  // inside a value a blank stays
    };
    for (const auto& c : cases) {
        const QString value = QString::fromUtf16(c.value);
        SCOPED_TRACE("value: " + value.toStdString());
        store("[msg]\nline0=caf\xE9\nline1=old\n");
        file().writeString("msg", "line1", value);
        EXPECT_EQ(stored(), QByteArray("[msg]\nline0=caf\xE9\n") + c.line + "\n");
        EXPECT_EQ(file().readString("msg", "line1", "<default>"), QString::fromUtf16(c.reads));
        EXPECT_EQ(file().readString("msg", "line0", "<default>"), "café");
    }
}

// A Windows-1252 file is one that UTF-8 refuses. When the line written held
// the only bytes it refused, and what replaces it would be valid UTF-8, the
// file reads as UTF-8 from then on: the line is then written in UTF-8, which
// holds the value whole, and every other line keeps its bytes. Should the
// other lines, read as UTF-8, put the key elsewhere, it is written there too.
// While another line still holds such bytes the file stays Windows-1252.
TEST_F(ProfileFileWriteTest, AWriteThatLeavesNoByteUtf8RefusesWritesTheLineInUtf8) {
    const struct {
        const char* name;
        QByteArray before;
        const char16_t* value;  // written to msg/line1
        QByteArray after;
        const char16_t* reads;
    } cases[] = {
        {"1252 bytes that are UTF-8 (E9 81 8D is U+904D)",
         "[msg]\nline1=caf1=\x81\x8D\x8F\x90\x9D\n", u" caf\u00E9\u0081\u008D",
         "[msg]\nline1=\" caf\xC3\xA9\xC2\x81\xC2\x8D\"\n", u" caf\u00E9\u0081\u008D"},
        {"mapped to ASCII", "[msg]\nline1=caf\xE9\n", u"\u2000x\u2000",
         "[msg]\nline1=\xE2\x80\x80x\xE2\x80\x80\n", u"\u2000x\u2000"},
        {"no longer a question mark", "; c\r\n[msg]\r\nline1=\xE7\r\nline2=a\r\n", u"\u4E2D!",
         "; c\r\n[msg]\r\nline1=\xE4\xB8\xAD!\r\nline2=a\r\n", u"\u4E2D!"},
        {"with a UTF-8 mark", "\xEF\xBB\xBF[msg]\nline1=\xE7\n", u"\u4E2D",
         "\xEF\xBB\xBF[msg]\nline1=\xE4\xB8\xAD\n", u"\u4E2D"},
        {"a line that starts with a UTF-8 mark is then a section: the key goes in the first",
         "[msg]\n\xEF\xBB\xBF[msg]\nline1=\xE7\n", u"x",
         "[msg]\nline1=x\n\xEF\xBB\xBF[msg]\nline1=x\n", u"x"},
        {"a line that starts with a UTF-8 mark is then the key: the key goes before it",
         "[msg]\n\xEF\xBB\xBFline1=a\nline1=\xE7\n", u"x",
         "[msg]\nline1=x\n\xEF\xBB\xBFline1=a\nline1=x\n", u"x"},
        {"another line keeps it 1252", "[msg]\nline0=\xE9\nline1=\xE7\n", u"\u4E2D!",
         "[msg]\nline0=\xE9\nline1=?!\n", u"?!"},
        {"the new bytes are not UTF-8", "[msg]\nline1=\xE7\n", u"\u00E9!", "[msg]\nline1=\xE9!\n",
         u"\u00E9!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.before);
        file().writeString("msg", "line1", QString::fromUtf16(c.value));
        EXPECT_EQ(stored(), c.after);
        EXPECT_EQ(file().readString("msg", "line1", "<default>"), QString::fromUtf16(c.reads));
    }
}

// Several keys in one replace, the file turning UTF-8 on the way: a key
// written before keeps its value (its line is written anew in UTF-8), and the
// keys written after find their lines by their UTF-8 names.
TEST_F(ProfileFileWriteTest, KeysWrittenBeforeAndAfterTheFileBecameUtf8KeepTheirValues) {
    store("[msg]\nline1=\xE7\nn\xC3\xA9=old\n");  // "nÃ©" while the file is 1252
    file().writeStrings({{"msg", "added", "Ã©"},  // C3 A9 in 1252, valid UTF-8
                         {"msg", "line1", "x"},   // the last byte UTF-8 refuses goes
                         {"msg", "né", "new"},
                         {"MSG", "NÉ", "again"}});
    EXPECT_EQ(stored(), "[msg]\nline1=x\nn\xC3\xA9=again\nadded=\xC3\x83\xC2\xA9\n");
    EXPECT_EQ(file().readString("msg", "added", "<default>"), "Ã©");
    EXPECT_EQ(file().readString("msg", "né", "<default>"), "again");
}

TEST_F(ProfileFileWriteTest, KeepsUndecodableBytesOfOtherLines) {
    const struct {
        const char* name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"undefined 1252 bytes", "; \x81\x8D\x8F\x90\x9D\n[BP]\nline1=\xE7\n",
         "; \x81\x8D\x8F\x90\x9D\n[BP]\nline1=x\n"},
        {"broken UTF-16",
         "\xFF\xFE" + utf16le(QString("; ") + QChar(0xD800) + "\r\n[BP]\r\nline1=a\r\n"),
         "\xFF\xFE" + utf16le(QString("; ") + QChar(0xD800) + "\r\n[BP]\r\nline1=x\r\n")},
        {"UTF-16 of odd length", "\xFF\xFE" + utf16le("[BP]\nline1=a\n; c") + "\x01",
         "\xFF\xFE" + utf16le("[BP]\nline1=x\n; c") + "\x01"},
        {"NUL bytes", QByteArray("; \0\0\n[BP]\nline1=a\n", 19),
         QByteArray("; \0\0\n[BP]\nline1=x\n", 19)},
    };
    for (const auto& c : cases) {
        store(c.before);
        file().writeString("BP", "line1", "x");
        EXPECT_EQ(stored(), c.after) << c.name;
    }
}

// What the console does at close: each value read at start written back.
// Untouched, they leave the file as it was, byte for byte, whatever bytes,
// blanks and quotes the values hold.
TEST_F(ProfileFileWriteTest, ValuesWrittenBackAsTheyWereReadKeepTheFileByteForByte) {
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Windows-1252, the bytes it leaves undefined",
         "[BP]\r\nline1=\x81\x8D\x8F\x90\x9D\r\nline2=Promo\xE7\xE3o \x80\x9D\r\ntimeex=4\r\n"},
        {"UTF-8, the C1 controls", "[BP]\nline1=\xC2\x81\xC2\x8D\nline2=\xC2\x9D!\ntimeex=4\n"},
        {"UTF-16 LE", "\xFF\xFE" + utf16le(QString("[BP]\r\nline1=") + QChar(0x81) + QChar(0x90) +
                                           "\r\nline2=Não\r\ntimeex=4\r\n")},
        {"blanks and quotes", "[BP]\nline1 = 'Oferta' \nLINE2=\"  x  \"\ntimeex = 0x10\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.bytes);
        ProfileFile profile = file();
        for (const char* key : {"line1", "line2", "timeex"}) {
            const std::optional<QString> value = profile.read("BP", key);
            ASSERT_TRUE(value) << key;
            profile.writeString("BP", key, *value);
        }
        EXPECT_EQ(stored(), c.bytes);
    }
}

TEST_F(ProfileFileWriteTest, Windows1252BytesItLeavesUndefinedAreTheC1ControlsBothWays) {
    store("[BP]\nline1=\x81\x8D\x8F\x90\x9D\n");
    EXPECT_EQ(file().readString("BP", "line1", ""),
              QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D"));
    file().writeString("BP", "line2", QString::fromUtf16(u"a\u009D\u0081b"));
    EXPECT_EQ(stored(),
              "[BP]\nline1=\x81\x8D\x8F\x90\x9D\nline2=a\x9D\x81"
              "b\n");
}

// Regression: a UTF-16 file cut inside a code unit ends in a stray byte; the
// line break and lines added after it were off by one byte, so the key just
// written, and the last key before it, no longer read back.
TEST_F(ProfileFileWriteTest, LinesAddedAfterAUtf16FileCutInsideACodeUnitStayReadable) {
    const QByteArray bom("\xFF\xFE");
    const struct {
        const char* name;
        QByteArray before;
        const char* section;
        const char* key;
        QByteArray after;  // the stray byte completed by a zero byte
    } cases[] = {
        {"key added to the last section", bom + utf16le("[BP]\nline1=a") + "\x01", "BP", "line2",
         bom + utf16le("[BP]\nline1=a") + QByteArray("\x01\x00", 2) + utf16le("\nline2=b\n")},
        {"section added at the end", bom + utf16le("[BP]\nline1=a") + "\x01", "novo", "k",
         bom + utf16le("[BP]\nline1=a") + QByteArray("\x01\x00", 2) + utf16le("\n[novo]\nk=b\n")},
    };
    for (const auto& c : cases) {
        store(c.before);
        file().writeString(c.section, c.key, "b");
        EXPECT_EQ(stored(), c.after) << c.name;
        EXPECT_EQ(file().readString(c.section, c.key, "<default>"), "b") << c.name;
        EXPECT_EQ(file().readString("BP", "line1", "<default>"), QString("a") + QChar(1)) << c.name;
    }
}

// A stray last byte that a zero byte would complete into a character the line
// rules look at (a bracket, a quote, a blank, a line break...) is completed
// by 0xFF instead, a character they ignore: the line keeps its kind, its name
// and its value but for the broken character it ended in. Before, "[s]x[s"
// and a stray "]" turned into the section "s]x[s", and the key added to "s"
// went into it.
TEST_F(ProfileFileWriteTest, AUtf16FileCutInsideACodeUnitKeepsTheMeaningOfItsLastLine) {
    const QByteArray bom("\xFF\xFE");
    const struct {
        const char* name;
        QByteArray before;
        const char* section;  // written: section/key = "b"
        const char* key;
        QByteArray after;
        const char* readSection;  // and what another key reads
        const char* readKey;
        QString reads;
    } cases[] = {
        {"the last line the section written", bom + utf16le("[BP]\nline1=a\n[s]x[s") + "]", "s",
         "k", bom + utf16le("[BP]\nline1=a\n[s]x[s") + "]\xFF" + utf16le("\nk=b\n"), "BP", "line1",
         "a"},
        {"no section before", bom + utf16le("[BP]\nline1=a\n[s") + "]", "novo", "k",
         bom + utf16le("[BP]\nline1=a\n[s") + "]\xFF" + utf16le("\n[novo]\nk=b\n"), "s", "k",
         "<default>"},
        {"a quote", bom + utf16le("[BP]\nline1=\"v") + "\"", "BP", "line2",
         bom + utf16le("[BP]\nline1=\"v") + "\"\xFF" + utf16le("\nline2=b\n"), "BP", "line1",
         QString("\"v") + QChar(0xFF22)},
        {"a blank", bom + utf16le("[BP]\nline1=v") + " ", "BP", "line2",
         bom + utf16le("[BP]\nline1=v") + " \xFF" + utf16le("\nline2=b\n"), "BP", "line1",
         QString("v") + QChar(0xFF20)},
        {"a line feed", bom + utf16le("[BP]\nline1=v") + "\n", "BP", "line2",
         bom + utf16le("[BP]\nline1=v") + "\n\xFF" + utf16le("\nline2=b\n"), "BP", "line1",
         QString("v") + QChar(0xFF0A)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.before);
        file().writeString(c.section, c.key, "b");
        EXPECT_EQ(stored(), c.after);
        EXPECT_EQ(file().readString(c.section, c.key, "<default>"), "b");
        EXPECT_EQ(file().readString(c.readSection, c.readKey, "<default>"), c.reads);
    }
}

// The message of the Error that writeString throws, or "" when none.
QString writeError(ProfileFile profile) {
    try {
        profile.writeString("BP", "line1", "x");
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

TEST_F(ProfileFileWriteTest, UnwritablePathRaisesAndChangesNothing) {
    store("[BP]\nline1=old\n", "beside.ini");
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
    const QStringList before = entries();

    const QString cases[] = {
        path("missing/arquivo.ini"),     // no such folder
        path("folder.ini"),              // a folder, not a file
        path("beside.ini/arquivo.ini"),  // below a file
    };
    for (const QString& target : cases) {
        SCOPED_TRACE("path: " + target.toStdString());
        EXPECT_EQ(writeError(ProfileFile(target)), "Unable to write to " + target);
        EXPECT_EQ(entries(), before);
    }
    EXPECT_EQ(stored("beside.ini"), "[BP]\nline1=old\n");
    EXPECT_TRUE(QFileInfo(path("folder.ini")).isDir());
    EXPECT_TRUE(QDir(path("folder.ini")).isEmpty());
}

// What a test body run by an ordinary account saw: the texts it compares,
// or why it could not run.
struct OrdinaryRun {
    QString failure;  // "" when the body ran
    QStringList results;
};

OrdinaryRun ranBody(const std::function<QStringList()>& body) {
    try {
        return {{}, body()};
    } catch (const std::exception& e) {
        return {QString::fromStdString(e.what()), {}};
    }
}

// Runs `body` as an account that the permission checks apply to. Root
// passes them all, so as root `body` runs in a child process that first
// gives `folder` and everything in it to nobody and then becomes nobody
// (uid and gid 65534, no other groups); the results come back through a
// pipe. `body` throws std::runtime_error when its precondition does not
// hold, and the result says why.
OrdinaryRun runAsOrdinaryAccount(const QString& folder, const std::function<QStringList()>& body) {
    if (::geteuid() != 0) return ranBody(body);
    QStringList owned{folder};
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot))
        owned << QDir(folder).filePath(entry);
    for (const QString& path : owned) {
        if (::lchown(QFile::encodeName(path).constData(), kNobody, kNogroup) != 0) {
            return {QStringLiteral("cannot give the test's files to nobody: %1")
                        .arg(std::strerror(errno)),
                    {}};
        }
    }
    // NUL cannot occur in the texts compared: it separates them.
    const NobodyRun run = runAsNobody({}, [&] { return body().join(QChar(u'\0')).toStdString(); });
    if (!run.failure.isEmpty()) return {run.failure, {}};
    return {{}, QString::fromStdString(run.result).split(QChar(u'\0'))};
}

const QFileDevice::Permissions kOwnerAll =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

TEST_F(ProfileFileWriteTest, ReadOnlyFolderRaisesAndKeepsTheFile) {
    store("[BP]\nline1=old\n");
    const OrdinaryRun run = runAsOrdinaryAccount(dir_.path(), [&] {
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (QFile(path("probe")).open(QIODevice::WriteOnly)) {
            QFile::remove(path("probe"));
            QFile::setPermissions(dir_.path(), kOwnerAll);
            throw std::runtime_error("this account writes into a read-only folder");
        }
        const QString error = writeError(file());
        const QStringList results{error, QString::fromUtf8(stored()), entries().join(u'/')};
        QFile::setPermissions(dir_.path(), kOwnerAll);
        return results;
    });
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.results,
              (QStringList{"Unable to write to " + path(), "[BP]\nline1=old\n", "arquivo.ini"}));
}

TEST_F(ProfileFileWriteTest, UnreadableFileIsNeitherReadNorReplaced) {
    store("[BP]\nline1=old\n");
    const OrdinaryRun run = runAsOrdinaryAccount(dir_.path(), [&] {
        QFile::setPermissions(path(), QFileDevice::WriteOwner);
        if (QFile(path()).open(QIODevice::ReadOnly)) {
            QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            throw std::runtime_error("this account reads a file without read permission");
        }
        const QString read = file().readString("BP", "line1", "<default>");
        // Replacing it would lose every setting it holds.
        const QString error = writeError(file());
        QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return QStringList{read, error, QString::fromUtf8(stored()), entries().join(u'/')};
    });
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.results, (QStringList{"<default>", "Unable to write to " + path(),
                                        "[BP]\nline1=old\n", "arquivo.ini"}));
}

TEST_F(ProfileFileWriteTest, ReplacesTheFileInsteadOfRewritingIt) {
    store("[BP]\nline1=old\n");
    QFile old(path());
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));

    file().writeString("BP", "line1", "new");

    // The old file is still whole behind the handle opened before the write:
    // the new contents went to another file that took its name.
    EXPECT_EQ(old.readAll(), "[BP]\nline1=old\n");
    EXPECT_EQ(stored(), "[BP]\nline1=new\n");
    EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
}

TEST_F(ProfileFileWriteTest, WritesThroughASymbolicLink) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir("etc"));
    store("[BP]\nline1=old\n", "etc/tivalo.ini");
    ASSERT_TRUE(QFile::link("etc/tivalo.ini", path()));

    file().writeString("BP", "line1", "new");

    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(stored("etc/tivalo.ini"), "[BP]\nline1=new\n");
    EXPECT_EQ(QDir(path("etc")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"tivalo.ini"});
}

TEST_F(ProfileFileWriteTest, KeepsThePermissionsOfTheFile) {
    store("[BP]\nline1=old\n");
    const auto permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path(), permissions));
    file().writeString("BP", "line1", "new");
    EXPECT_EQ(QFile::permissions(path()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              permissions);
}

// Several keys in one read and one replace give the file that writing them
// one by one gives.
TEST_F(ProfileFileWriteTest, SeveralKeysAreWrittenWithOneReadAndOneReplace) {
    const QList<ProfileEntry> settings{
        {"BP", "line1", "Oferta"},   // replaced
        {"BP", "timeex", "4"},       // added after the section's last key
        {"novo", "k", "v"},          // a new section
        {"bp", "LINE1", "again"},    // the same key again: the last one wins
        {"bd", "host", "10.0.0.1"},  // as it reads already: the line is kept
    };
    store(kCrlfFile);
    for (const ProfileEntry& setting : settings)
        file().writeString(setting.section, setting.key, setting.value);
    const QByteArray oneByOne = stored();

    store(kCrlfFile);
    const SettingsFile::Activity before = SettingsFile::activity();
    file().writeStrings(settings);
    const SettingsFile::Activity after = SettingsFile::activity();
    EXPECT_EQ(after.reads - before.reads, 1u);
    EXPECT_EQ(after.replaces - before.replaces, 1u);
    EXPECT_EQ(stored(), oneByOne);
    EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
}

// All or nothing: when the file cannot be replaced none of the keys is
// written and no temporary file is left.
TEST_F(ProfileFileWriteTest, SeveralKeysThatCannotBeWrittenChangeNothing) {
    const QList<ProfileEntry> settings{
        {"BP", "line1", "a"}, {"BP", "line2", "b"}, {"BP", "timeex", "5"}};
    store(kCrlfFile);
    // No write permission for anyone: not replaced, even by root.
    ASSERT_TRUE(QFile::setPermissions(
        path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const struct {
        const char* name;
        QString target;
    } cases[] = {
        {"mode 0444", path()},
        {"no such folder", path("missing/arquivo.ini")},
    };
    for (const auto& c : cases) {
        const SettingsFile::Activity before = SettingsFile::activity();
        QString message;
        try {
            ProfileFile(c.target).writeStrings(settings);
        } catch (const Error& error) {
            message = error.message();
        }
        EXPECT_EQ(message, "Unable to write to " + c.target) << c.name;
        EXPECT_EQ(SettingsFile::activity().replaces, before.replaces) << c.name;
        EXPECT_EQ(stored(), kCrlfFile) << c.name;
        EXPECT_EQ(entries(), QStringList{"arquivo.ini"}) << c.name;
    }
}

// A generated file of 200,000 lines of every kind, most of them in one
// section: a write of one key changes that line alone, and a key added goes
// after the section's last key; every other byte stays as it was.
TEST_F(ProfileFileWriteTest, ALargeFileKeepsEveryOtherLineByteForByte) {
    const struct {
        const char* name;
        QByteArray lineBreak;
        QByteArray promocao;  // "Promoção" in the file's encoding
    } cases[] = {
        {"UTF-8, LF", "\n", "Promo\xC3\xA7\xC3\xA3o"},
        {"Windows-1252, CRLF", "\r\n", "Promo\xE7\xE3o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray& br = c.lineBreak;
        QByteArray head = "[bd]" + br + "host=10.0.0.5" + br + "[BP]" + br;
        for (int i = 0; i < 200000; ++i) {
            const QByteArray n = QByteArray::number(i);
            switch (i % 5) {
                case 0:
                    head += "k" + n + "=v" + n + br;
                    break;
                case 1:
                    head += "; comment " + n + br;
                    break;
                case 2:
                    head += br;
                    break;
                case 3:
                    head += "  Chave" + n + " = \"quoted " + c.promocao + "\" " + br;
                    break;
                default:
                    head += "dup=" + n + br;
                    break;
            }
        }
        const QByteArray line1 = "line1=old" + br;
        const QByteArray tail = "[fim]" + br + "x=1";  // the last line without a break
        store(head + line1 + tail);

        file().writeString("BP", "line1", "new");
        ASSERT_EQ(stored(), head + "line1=new" + br + tail);

        file().writeString("BP", "timeex", "4");
        ASSERT_EQ(stored(), head + "line1=new" + br + "timeex=4" + br + tail);

        const ProfileSnapshot snapshot = file().load();
        EXPECT_EQ(snapshot.readString("bp", "CHAVE199998", ""), "quoted Promoção");
        EXPECT_EQ(snapshot.readString("BP", "dup", ""), "4");
        EXPECT_EQ(snapshot.readString("fim", "x", ""), "1");
        EXPECT_EQ(snapshot.readString("BP", "x", "<default>"), "<default>");
    }
}

}  // namespace
}  // namespace tivalo
