// Reading arquivo.ini into the instant-text boxes and the connection
// settings, and writing the instant text back. No server: a porta that is
// not a valid port fails before any connection is tried.
#include "catalogue/settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "common/text/settings_file.h"
#include "recording_host.h"
#include "reload_wait.h"

namespace tivalo {
namespace {

// GoogleTest builds a new fixture object for each test, so each starts with an empty temporary
// folder and a host that has recorded nothing. No arquivo.ini exists until a test calls write() or
// lets the data module save one.
class SettingsTest : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("arquivo.ini")); }
    // Truncating makes a second call replace the earlier text whole, which the tests that loop
    // over cases need. The file is closed, and so flushed, when it goes out of scope, before the
    // code under test opens it. A failed ASSERT here leaves only this helper, not the calling
    // test.
    void write(const QString& text) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    // Splits on LF or CRLF, so the expected lists hold with either line ending. Empty lines are
    // dropped, so a blank line between sections or the final newline does not matter. A file that
    // cannot be opened gives an empty list, just as an empty one does.
    QStringList fileLines() {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QRegularExpression("\r?\n"));
        lines.removeAll(QString());
        return lines;
    }

    QTemporaryDir dir_;
    RecordingHost host_;
};

// Taken from TDM1 itself: the port test checks that this message is shown, not how it is worded.
const QString kFailed = QString::fromUtf8(TDM1::kConnectFailedMessage);

// The calls are compared as one list, so the order of the three boxes is checked as well as their
// texts. The password has no default: it stays nullopt, not an empty string.
TEST_F(SettingsTest, AMissingFileGivesTheDefaults) {
    const DatabaseSettings s = readSettings(path(), host_);
    EXPECT_EQ(s.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.porta, QStringLiteral("5432"));
    EXPECT_EQ(s.login, QStringLiteral("postgres"));
    EXPECT_EQ(s.nome, QStringLiteral("tivalo"));
    EXPECT_EQ(s.senha, std::nullopt);
    EXPECT_EQ(host_.calls,
              QStringList({QStringLiteral("line1=Gande Promoção"),
                           QStringLiteral("line2=Não Perca!"), QStringLiteral("timeex=4")}));
    // The folder started empty, so a file here could only have been created by the reading.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(SettingsTest, ReadsEveryKeyWhateverTheCaseOfNames) {
    write(
        QStringLiteral("[BD]\nHost = 10.0.0.5\nnome=loja\n"
                       "[DadosBanco]\nLOGIN=caixa\nsenha=\"s3gr3do\"\nporta=6543\n"
                       "[bp]\nline1=Promoção de Páscoa\nline2= Leve 3 \nTimeEx=9\n"));
    const DatabaseSettings s = readSettings(path(), host_);
    EXPECT_EQ(s.host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(s.nome, QStringLiteral("loja"));
    EXPECT_EQ(s.login, QStringLiteral("caixa"));
    EXPECT_EQ(s.senha, QStringLiteral("s3gr3do"));
    EXPECT_EQ(s.porta, QStringLiteral("6543"));
    EXPECT_EQ(host_.line1, QStringLiteral("Promoção de Páscoa"));
    EXPECT_EQ(host_.line2, QStringLiteral("Leve 3"));
    EXPECT_EQ(host_.timeEx, QStringLiteral("9"));
}

// A senha key with nothing, blanks or empty quotes after it gives an engaged optional holding an
// empty string; nullopt means there is no such key in [dadosbanco]. The last case has one under
// [bd], which does not count.
TEST_F(SettingsTest, TellsAnAbsentPasswordFromAnEmptyOne) {
    const struct {
        const char* file;
        std::optional<QString> senha;
    } cases[] = {
        {"[dadosbanco]\nlogin=x\n", std::nullopt},
        {"[dadosbanco]\nsenha=\n", QString()},
        {"[dadosbanco]\nsenha=   \n", QString()},
        {"[dadosbanco]\nsenha=\"\"\n", QString()},
        {"[dadosbanco]\nsenha=abc\n", QStringLiteral("abc")},
        {"[bd]\nsenha=abc\n", std::nullopt},
    };
    for (const auto& c : cases) {
        write(QString::fromUtf8(c.file));
        const DatabaseSettings s = readSettings(path(), host_);
        // Presence is compared by itself because the value check below runs only when both sides
        // hold one.
        EXPECT_EQ(s.senha.has_value(), c.senha.has_value()) << c.file;
        if (s.senha && c.senha) {
            EXPECT_EQ(*s.senha, *c.senha) << c.file;
            EXPECT_TRUE(s.senha->isEmpty() == c.senha->isEmpty()) << c.file;
        }
    }
}

// Regression: an absent senha was told by a marker default, U+FFFF and NUL,
// which a file can hold too (valid UTF-8), so that password read as absent.
TEST_F(SettingsTest, APasswordEqualToAnyDefaultIsStillPresent) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The explicit length keeps the NUL, at which a plain C string would end: 13 bytes for the
    // section line, 6 for "senha=", 3 for U+FFFF, then the NUL and the newline make 24.
    file.write(QByteArray("[dadosbanco]\nsenha=\xEF\xBF\xBF\x00\n", 24));
    file.close();
    const DatabaseSettings s = readSettings(path(), host_);
    ASSERT_TRUE(s.senha.has_value());
    EXPECT_EQ(*s.senha, QString(QChar(0xFFFF)) + QChar(0));
}

// The box shows timeex as decimal text; anything that is not integer text
// gives 4.
TEST_F(SettingsTest, ShowsTheDisplayTimeAsDecimal) {
    // The last case lies beyond 32 bits and falls back to 4 instead of wrapping. "7s" shows that a
    // bad text is refused whole, as reading its leading digits would give 7; "4.5" alone could not
    // tell the two apart.
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"timeex=0x10", "16"},       {"timeex=$10", "16"}, {"timeex=-2", "-2"},
        {"timeex=x", "4"},           {"timeex=", "4"},     {"", "4"},
        {"timeex=7s", "4"},          {"timeex=+8", "8"},   {"timeex=4.5", "4"},
        {"timeex=99999999999", "4"},
    };
    for (const auto& c : cases) {
        // The bad porta ends ConectaBanco without a server, after the boxes are filled. [BP] comes
        // last so that the line under test falls in it; the empty line stands for a missing key.
        write(QStringLiteral("[dadosbanco]\nporta=abc\n[BP]\n") + QString::fromUtf8(c.line));
        // A new host for each case, so a value left by the case before cannot satisfy the check.
        RecordingHost host;
        TDM1 dm(path());
        EXPECT_FALSE(dm.ConectaBanco(host)) << c.line;
        EXPECT_EQ(host.timeEx, QString::fromUtf8(c.shown)) << c.line;
    }
}

TEST_F(SettingsTest, APortThatIsNotAPortFailsWithTheOneMessage) {
    // 0 and 65536 lie just outside the range 1 to 65535. "0x10000" is well-formed integer text,
    // but its value is 65536, so it fails on range and not on form.
    for (const char* porta : {"abc", "", "0", "-1", "65536", "0x10000"}) {
        write(QStringLiteral("[BP]\nline1=Um\nline2=Dois\ntimeex=3\n[dadosbanco]\nporta=") +
              QString::fromUtf8(porta) + QStringLiteral("\n"));
        RecordingHost host;
        TDM1 dm(path());
        EXPECT_FALSE(dm.ConectaBanco(host)) << porta;
        // The boxes were set before the connection was tried, and keep their values.
        EXPECT_EQ(host.calls,
                  QStringList({QStringLiteral("line1=Um"), QStringLiteral("line2=Dois"),
                               QStringLiteral("timeex=3"), QStringLiteral("message=") + kFailed}))
            << porta;
        EXPECT_FALSE(dm.TabConfiguracao().active()) << porta;
        EXPECT_FALSE(dm.QProduto().active()) << porta;
    }
}

// The display time is converted before it is stored: the box's 0x10 goes to the file as 16.
TEST_F(SettingsTest, WritesTheInstantTextAsTheOnlySectionOfANewFile) {
    TDM1 dm(path());
    host_.line1 = QStringLiteral("Gande Promoção");
    host_.line2 = QStringLiteral("Não Perca!");
    host_.timeEx = QStringLiteral("0x10");
    dm.GravaConfiguracao(host_);
    EXPECT_EQ(fileLines(),
              QStringList({QStringLiteral("[BP]"), QStringLiteral("line1=Gande Promoção"),
                           QStringLiteral("line2=Não Perca!"), QStringLiteral("timeex=16")}));
}

// line1 is replaced where it stands and the two keys that [BP] lacked are added after it, while
// the other sections keep their text and place.
TEST_F(SettingsTest, KeepsTheDatabaseKeysWhenWriting) {
    write(QStringLiteral("[bd]\nhost=10.0.0.5\n[dadosbanco]\nsenha=s3gr3do\n[BP]\nline1=a\n"));
    TDM1 dm(path());
    host_.line1 = QStringLiteral("b");
    host_.line2 = QStringLiteral("c");
    host_.timeEx = QStringLiteral("5");
    dm.GravaConfiguracao(host_);
    EXPECT_EQ(fileLines(),
              QStringList({QStringLiteral("[bd]"), QStringLiteral("host=10.0.0.5"),
                           QStringLiteral("[dadosbanco]"), QStringLiteral("senha=s3gr3do"),
                           QStringLiteral("[BP]"), QStringLiteral("line1=b"),
                           QStringLiteral("line2=c"), QStringLiteral("timeex=5")}));
}

// The exception does not undo the lines: [BP] holds both of them and no timeex key. A caller that
// catches the error must expect the file to have changed.
TEST_F(SettingsTest, ABadDisplayTimeIsRaisedAfterTheLinesAreWritten) {
    TDM1 dm(path());
    host_.line1 = QStringLiteral("um");
    host_.line2 = QStringLiteral("dois");
    host_.timeEx = QStringLiteral("abc");
    try {
        dm.GravaConfiguracao(host_);
        ADD_FAILURE() << "accepted timeex abc";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("'abc' is not a valid integer value"));
    }
    EXPECT_EQ(fileLines(), QStringList({QStringLiteral("[BP]"), QStringLiteral("line1=um"),
                                        QStringLiteral("line2=dois")}));
}

TEST_F(SettingsTest, AFileThatCannotBeWrittenIsRaised) {
    // A missing parent folder makes the write fail for root as well, which a file without write
    // permission would not.
    const QString unwritable = dir_.filePath(QStringLiteral("no-such-folder/arquivo.ini"));
    TDM1 dm(unwritable);
    // A valid time, so that the error caught below can only be the one about writing.
    host_.timeEx = QStringLiteral("4");
    try {
        dm.GravaConfiguracao(host_);
        ADD_FAILURE() << "wrote " << unwritable.toStdString();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + unwritable);
    }
}

// ConectaBanco is not called here, so the reload has no connection to use; its failure comes out
// of reloadAndWait as an Error.
TEST_F(SettingsTest, AReloadWithoutAConnectionFailsAndTheListStaysClosed) {
    TDM1 dm(path());
    EXPECT_THROW(reloadAndWait(dm), Error);
    EXPECT_FALSE(dm.QProduto().active());
}

// However large the file, the start reads it once for all its keys, and the
// close reads it once and replaces it once for its three keys (a display
// time that is not integer text included).
TEST_F(SettingsTest, TheStartReadsTheFileOnceAndTheCloseReadsAndReplacesItOnce) {
    QString text = QStringLiteral(
        "[bd]\nhost=10.0.0.5\nnome=loja\n[dadosbanco]\nlogin=caixa\nporta=abc\n[BP]\n");
    // The filler keys sit inside [BP], ahead of the three that matter, so each lookup has to get
    // past them.
    for (int i = 0; i < 20000; ++i) text += QStringLiteral("k%1=%1\n").arg(i);
    text += QStringLiteral("line1=Um\nline2=Dois\ntimeex=3\n");
    write(text);

    // The counters are compared by difference, so reads made by earlier tests do not count. This
    // first reading is taken before the data module is built, so a read in its constructor would
    // be counted too.
    SettingsFile::Activity before = SettingsFile::activity();
    TDM1 dm(path());
    EXPECT_FALSE(dm.ConectaBanco(host_));  // porta abc: no connection is tried
    SettingsFile::Activity after = SettingsFile::activity();
    EXPECT_EQ(after.reads - before.reads, 1u);
    EXPECT_EQ(after.replaces - before.replaces, 0u);
    EXPECT_EQ(host_.calls.mid(0, 3),
              QStringList({QStringLiteral("line1=Um"), QStringLiteral("line2=Dois"),
                           QStringLiteral("timeex=3")}));

    const struct {
        const char* timeEx;
        const char* written;  // timeex as written
        bool raised;
    } cases[] = {{"0x10", "16", false}, {"abc", "16", true}};
    // The order of the cases matters: "abc" raises and leaves the 16 that the first case stored.
    // line1 differs between them, which shows that the lines are saved even when the time is
    // refused.
    for (const auto& c : cases) {
        host_.line1 = QStringLiteral("Oferta ") + c.timeEx;
        host_.line2 = QStringLiteral("Leve 3");
        host_.timeEx = QString::fromUtf8(c.timeEx);
        before = SettingsFile::activity();
        bool raised = false;
        try {
            dm.GravaConfiguracao(host_);
        } catch (const Error&) {
            raised = true;
        }
        after = SettingsFile::activity();
        EXPECT_EQ(raised, c.raised) << c.timeEx;
        EXPECT_EQ(after.reads - before.reads, 1u) << c.timeEx;
        EXPECT_EQ(after.replaces - before.replaces, 1u) << c.timeEx;

        // This read comes after the counters were taken, and the next case takes them afresh, so
        // it is not counted.
        RecordingHost reread;
        readSettings(path(), reread);
        EXPECT_EQ(reread.line1, host_.line1) << c.timeEx;
        EXPECT_EQ(reread.line2, QStringLiteral("Leve 3")) << c.timeEx;
        EXPECT_EQ(reread.timeEx, QString::fromUtf8(c.written)) << c.timeEx;
    }
    // Seven lines up to and including [BP], the filler and the three keys: the saves replaced keys
    // in place and neither doubled nor dropped a line.
    EXPECT_EQ(fileLines().size(), 7 + 20000 + 3);
}

}  // namespace
}  // namespace tivalo
