/*
 * Stores settings files byte by byte in a temporary folder and checks which values come back from
 * them. Values are read in two ways: ProfileFile::readString goes to the disk at each call, while
 * load() takes a ProfileSnapshot that later changes do not reach. The tests put a file in place
 * with the fixture's store(), then look up a section and key and compare the text, or the default
 * given for a key that is not found. Where the number of reads matters, SettingsFile's activity
 * counters are compared before and after.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <optional>

#include "common/qt/profile_file.h"
#include "common/text/settings_file.h"
#include "profile_file_fixture.h"

namespace tivalo {
namespace {

// No stored file holds this text as a value, so getting it back means the key was not found; a key
// with nothing after its equals sign gives "" instead.
constexpr char kDefault[] = "<default>";

using ProfileFileReadTest = ProfileFileTest;

TEST_F(ProfileFileReadTest, NamesBlanksQuotesAndDuplicates) {
    store(
        "top=before any section\n"
        "[bd]\n"
        "host = 10.0.0.1 \n"
        "  nome=\tloja\t\n"
        "senha=\n"
        "blank=   \n"
        "quoted=\"  spaced  \"\n"
        "single='x'\n"
        "mixed=\"x'\n"
        "lonequote=\"\n"
        "emptyquotes=\"\"\n"
        "inner=a\"b\"c\n"
        "equals=a=b\n"
        "  [ BP ]  \n"
        "line1=Promo\n"
        "dup=first\n"
        "DUP=second\n"
        "; comment=not a key\n"
        ";\n"
        "nokeyline\n"
        "=no name\n"
        "[bd]\n"
        "extra=in the second bd\n"
        "host=second\n"
        "[Seção]\n"
        "Chave=ç\n"
        "[empty]\n");
    // Blanks around a value go first, then one pair of equal quotes, so the blanks inside "
    // spaced  " stay. A quote without its partner, as in "x' or a single ", is part of the value.
    // For duplicates the first one wins: `dup` gives "first", and `extra` is not found because it
    // stands in the second [bd]. Keys above the first header belong to no section, not even "".
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        // clang-format off
        {"bd", "host", "10.0.0.1"},
        {"BD", "HOST", "10.0.0.1"},
        {"bd", "nome", "loja"},
        {"bd", "senha", ""},
        {"bd", "blank", ""},
        {"bd", "quoted", "  spaced  "},
        {"bd", "single", "x"},
        {"bd", "mixed", "\"x'"},
        {"bd", "lonequote", "\""},
        {"bd", "emptyquotes", ""},
        {"bd", "inner", "a\"b\"c"},
        {"bd", "equals", "a=b"},
        {"bd", "line1", kDefault},
        {"bd", "top", kDefault},
        {"BP", "line1", "Promo"},
        {"bp", "dup", "first"},
        {"BP", "; comment", kDefault},
        {"BP", "nokeyline", kDefault},
        {"BP", "", kDefault},
        {"bd", "extra", kDefault},  // only the first [bd] counts
        {"SEÇÃO", "chave", "ç"},
        {"empty", "x", kDefault},
        {"missing", "host", kDefault},
        {"", "top", kDefault},
        // clang-format on
    };
    const ProfileFile profile = file();
    for (const auto& c : cases) {
        EXPECT_EQ(profile.readString(c.section, c.key, kDefault), QString(c.value))
            << "[" << c.section << "] " << c.key;
    }
}

TEST_F(ProfileFileReadTest, ValuesAreCutTo2047CharactersAfterUnquoting) {
    // Well over the limit, to show a plain cut.
    const QByteArray a3000(3000, 'a');
    // Exactly at the limit. In quotes it takes 2049 characters in the file, so cutting before
    // unquoting would lose the closing quote and leave the opening one in the value.
    const QByteArray b2047(2047, 'b');
    // Followed below by a character of two UTF-16 units, which are the 2047th and 2048th of the
    // value.
    const QByteArray c2046(2046, 'c');
    QByteArray bytes = "[x]\n";
    bytes += "long=" + a3000 + "\n";
    bytes += "quoted=\"" + b2047 + "\"\n";
    bytes += "exact=" + b2047 + "\n";
    bytes += "pair=" + c2046 + "\xF0\x9F\x98\x80" + "z\n";
    store(bytes);
    const ProfileFile profile = file();
    EXPECT_EQ(profile.readString("x", "long", ""), QString(2047, u'a'));
    EXPECT_EQ(profile.readString("x", "quoted", ""), QString(2047, u'b'));
    EXPECT_EQ(profile.readString("x", "exact", ""), QString(2047, u'b'));
    // The cut falls inside a surrogate pair: the whole character goes.
    EXPECT_EQ(profile.readString("x", "pair", ""), QString(2046, u'c'));
}

TEST_F(ProfileFileReadTest, OddLinesNeverBreakReading) {
    // The length is given because the text holds NUL bytes, at which a plain C string would end.
    QByteArray bytes(" \0\0garbage\0\n", 12);
    bytes += QByteArray(1 << 20, 'z') + "\n";
    // Brackets and equals signs with nothing around them, a carriage return inside a line, and
    // bytes that are not valid UTF-8.
    bytes += "[unterminated\n[\n]\n=\n==\na\rb=c\n\x80\x81\xFE\xFF\n[]\n";
    bytes += "[BP]\n";
    bytes += "huge=" + QByteArray(1 << 20, 'v') + "\n";
    bytes += "line1=ok\n\n\n\n";
    store(bytes);
    const ProfileFile profile = file();
    // Found after all the odd lines and a value of a megabyte: none of them swallows the lines
    // that follow.
    EXPECT_EQ(profile.readString("BP", "line1", kDefault), "ok");
    EXPECT_EQ(profile.readString("BP", "huge", kDefault).size(), 2047);
    EXPECT_EQ(profile.readString("unterminated", "x", kDefault), kDefault);
}

TEST_F(ProfileFileReadTest, MissingEmptyOrUnreadableFileGivesTheDefault) {
    // Must come before the first store(), while the file does not exist yet.
    EXPECT_EQ(file().readString("bd", "host", "127.0.0.1"), "127.0.0.1");

    store("");
    EXPECT_EQ(file().readString("bd", "host", "127.0.0.1"), "127.0.0.1");

    // A folder exists under that name but cannot be read as a file.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
    EXPECT_EQ(ProfileFile(path("folder.ini")).readString("bd", "host", "127.0.0.1"), "127.0.0.1");
}

TEST_F(ProfileFileReadTest, EachReadSeesTheFileAsItIsOnDisk) {
    // Made before the file exists: the object keeps no contents, so one instance sees both
    // versions stored below.
    const ProfileFile profile = file();
    store("[BP]\ntimeex=4\n");
    EXPECT_EQ(profile.readString("BP", "timeex", ""), "4");
    store("[BP]\ntimeex=9\n");
    EXPECT_EQ(profile.readString("BP", "timeex", ""), "9");
}

TEST_F(ProfileFileReadTest, LineBreaksOfEveryKind) {
    // CRLF and LF are mixed in one file, and the last line has no break at all. The carriage
    // return must not end up in the section's name or the value.
    store("[a]\r\nx=crlf\r\n[b]\ny=lf\n[c]\r\nz=last");
    const ProfileFile profile = file();
    EXPECT_EQ(profile.readString("a", "x", ""), "crlf");
    EXPECT_EQ(profile.readString("b", "y", ""), "lf");
    EXPECT_EQ(profile.readString("c", "z", ""), "last");
}

TEST_F(ProfileFileReadTest, EncodingsAreRecognised) {
    const struct {
        const char* name;
        // A QByteArray and not a C string, since UTF-16 text has a zero byte in every ASCII
        // character.
        QByteArray bytes;
    } cases[] = {
        {"UTF-8", "[BP]\nline1=Promo\xC3\xA7\xC3\xA3o\n"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[BP]\nline1=Promo\xC3\xA7\xC3\xA3o\n"},
        {"UTF-16 LE", "\xFF\xFE" + utf16le("[BP]\r\nline1=Promoção\r\n")},
        {"UTF-16 LE, odd length", "\xFF\xFE" + utf16le("[BP]\nline1=Promoção\n") + "\x01"},
        {"Windows-1252", "[BP]\nline1=Promo\xE7\xE3o\n"},
        {"Windows-1252 behind a UTF-8 BOM", "\xEF\xBB\xBF[BP]\nline1=Promo\xE7\xE3o\n"},
    };
    // Without a mark, bytes that are not valid UTF-8 make the file Windows-1252: E7 is not
    // followed by the continuation bytes it needs. A UTF-8 mark does not change that, but it must
    // still be skipped for [BP] to be seen as a header.
    for (const auto& c : cases) {
        store(c.bytes);
        EXPECT_EQ(file().readString("bp", "LINE1", kDefault), "Promoção") << c.name;
    }
}

// A load reads the file once, however many values come from it, and each
// value is what a read of the same file gives; later changes on disk are
// not in it.
TEST_F(ProfileFileReadTest, ALoadReadsTheFileOnceForEveryValue) {
    store("[bd]\nhost = 10.0.0.5\n[BP]\nline1=Promo\xC3\xA7\xC3\xA3o\nline2=\n");
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"bd", "host", "10.0.0.5"}, {"BP", "LINE1", "Promoção"}, {"bp", "line2", ""},
        {"BP", "timeex", kDefault}, {"missing", "x", kDefault},
    };
    // The counters run on across tests, so only the difference counts.
    const SettingsFile::Activity before = SettingsFile::activity();
    const ProfileSnapshot snapshot = file().load();
    QStringList loaded;
    for (const auto& c : cases) loaded << snapshot.readString(c.section, c.key, kDefault);
    // Checked before the loop below, whose file().readString calls read the file again.
    EXPECT_EQ(SettingsFile::activity().reads - before.reads, 1u);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(loaded[static_cast<qsizetype>(i)], QString(c.value))
            << "[" << c.section << "] " << c.key;
        EXPECT_EQ(loaded[static_cast<qsizetype>(i)], file().readString(c.section, c.key, kDefault))
            << "[" << c.section << "] " << c.key;
    }
    // read() tells a key with an empty value from a key that is not there, without needing a
    // default.
    EXPECT_EQ(snapshot.read("BP", "line2"), QString());
    EXPECT_EQ(snapshot.read("BP", "timeex"), std::nullopt);

    store("[bd]\nhost=changed\n");
    EXPECT_EQ(snapshot.readString("bd", "host", kDefault), "10.0.0.5");
}

TEST_F(ProfileFileReadTest, ALoadOfAMissingOrUnreadableFileHoldsNoKeys) {
    EXPECT_EQ(file().load().read("bd", "host"), std::nullopt);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
    EXPECT_EQ(ProfileFile(path("folder.ini")).load().read("bd", "host"), std::nullopt);
}

// Names are compared as the characters they decode to, in every encoding,
// whatever the case of either side.
TEST_F(ProfileFileReadTest, NamesOfEveryEncodingMatchWhateverTheirCase) {
    // Case is ignored beyond ASCII: the Kelvin sign matches "k", and Ç matches ç. Byte 81,
    // undefined in Windows-1252, decodes to U+0081, which the key spells in UTF-8 as C2 81. A mark
    // after a leading blank is part of the name, so "k" alone does not find that key.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* section;
        // A QString because one of the keys starts with a character built from its code.
        QString key;
        const char* value;
    } cases[] = {
        {"UTF-8", "[SE\xC3\x87\xC3\x83O]\nCHAVE=1\n", "seção", "chave", "1"},
        {"UTF-8, Kelvin sign", "[s]\n\xE2\x84\xAA=kelvin\n", "S", "k", "kelvin"},
        {"UTF-8, a mark inside a line", "[s]\n \xEF\xBB\xBFk=mark\n", "s",
         QChar(0xFEFF) + QString("K"), "mark"},
        {"UTF-8, a mark inside a line is no blank", "[s]\n \xEF\xBB\xBFk=mark\n", "s", "k",
         kDefault},
        {"Windows-1252", "[Se\xC7\xC3o]\nchave=2\n", "SEÇÃO", "CHAVE", "2"},
        {"Windows-1252, C1 control", "[s]\nk\x81=3\n", "s", "K\xC2\x81", "3"},
        {"UTF-16 LE", "\xFF\xFE" + utf16le("[Seção]\r\nChave=4\r\n"), "SEÇÃO", "chave", "4"},
    };
    for (const auto& c : cases) {
        store(c.bytes);
        // The same lookup straight from disk and then through a snapshot, so that the two ways
        // cannot differ in how they match names.
        EXPECT_EQ(file().readString(c.section, c.key, kDefault), QString(c.value)) << c.name;
        EXPECT_EQ(file().load().readString(c.section, c.key, kDefault), QString(c.value)) << c.name;
    }
}

}  // namespace
}  // namespace tivalo
