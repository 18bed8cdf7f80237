// The check of a settings file against the keys the program reads: what is
// an error, what a warning, on which line, in each of the file's encodings.
#include "common/text/settings_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/code_page_1252.h"
#include "common/text/settings_document.h"
#include "common/text/utf_text.h"

namespace tivalo::settings_keys {
namespace {

// "E3 [bd] hots: unknown key..." (E/W, the line, the text), one finding a line.
std::string describe(const std::vector<Finding>& findings) {
    // Findings keep the order checkDocument gives them, so an expected text fixes their order as
    // well as their wording. No findings give an empty string.
    std::string text;
    for (const Finding& f : findings) {
        // The parentheses choose the letter first, because + binds tighter than ?:. The char is
        // then joined as text to the std::string from to_string, not added as a number. A severity
        // other than kError is written as W.
        text += (f.severity == Finding::Severity::kError ? 'E' : 'W') + std::to_string(f.line) +
                ' ' + f.text + '\n';
    }
    return text;
}

// A C string given here ends at its first zero byte. UTF-16 holds such a byte in each ASCII
// character, so the encoding test keeps its bytes in a std::string and calls fromBytes itself.
std::vector<Finding> check(std::string_view bytes) {
    return checkDocument(SettingsDocument::fromBytes(bytes));
}

// porta stands in two sections without counting as given twice, since duplicates are judged by
// section and key together. Letters beyond ASCII in a value must pass without a finding too.
constexpr char kGood[] =
    "; arquivo.ini\n"
    "[bd]\n"
    "host=127.0.0.1\n"
    "nome=tivalo\n"
    "\n"
    "[dadosbanco]\n"
    "login=tivalo_leitura\n"
    "porta=5432\n"
    "[termlink]\n"
    "endereco=0.0.0.0\n"
    "porta=6150\n"
    "[BP]\n"
    "line1=Gande Promoção\n"
    "line2=Não Perca!\n"
    "timeex=4\n";

TEST(SettingsKeysCheck, AFileOfTheProgramsKeysHasNoFindings) {
    EXPECT_EQ(describe(check(kGood)), "");
    // A file that lacks every key gives no finding, so a missing key or section is no fault by
    // itself.
    EXPECT_EQ(describe(check("")), "");
}

// Each case: a file, and every finding it gives, as describe() writes them.
TEST(SettingsKeysCheck, EachFaultIsFoundOnItsLine) {
    // An unknown section gives one warning for its header and none for its keys: porta=abc and
    // hots=1 under [servidor] are passed over. A line that is neither key nor section is still
    // reported there, but as a warning, where the same line in a known section is an error.
    const struct {
        const char* name;
        // Lines count from 1, blank ones included. In the integer text case $1538 is hexadecimal:
        // 4096 + 5*256 + 3*16 + 8 = 5432, inside 1 to 65535; 0x10 is 16.
        const char* file;
        const char* findings;
    } cases[] = {
        {"a typo in a key", "[bd]\nhots=10.0.0.1\n",
         "E2 [bd] hots: unknown key; the program ignores it ([bd] has host, nome)\n"},
        {"a port that is no number", "[bd]\n[dadosbanco]\nporta=abc\n",
         "E3 [dadosbanco] porta=abc: not a port number (integer text from 1 to 65535); the "
         "connection to the database fails, so the console does not open and the terminals "
         "get no price. Write the port the database server listens on (5432 unless it was "
         "changed).\n"},
        {"a port out of range", "[dadosbanco]\nporta=70000\n",
         "E2 [dadosbanco] porta=70000: not a port number (integer text from 1 to 65535); the "
         "connection to the database fails, so the console does not open and the terminals "
         "get no price. Write the port the database server listens on (5432 unless it was "
         "changed).\n"},
        {"integer text the readers take", "[dadosbanco]\nporta=$1538\n[BP]\ntimeex=0x10\n", ""},
        {"names in any case, blanks and quotes", "[ DadosBanco ]\n  PORTA = \"5432\" \n", ""},
        // Names and values are shown as written, even where they look like
        // the places of the text's own.
        {"a name that holds a percent sign", "[BP]\nx%3=1\n",
         "E2 [BP] x%3: unknown key; the program ignores it ([BP] has line1, line2, timeex)\n"},
        {"a display time that is no integer", "[BP]\ntimeex=x\n",
         "E2 [BP] timeex=x: not integer text; the program takes 4 instead. Write a whole "
         "number, such as 4.\n"},
        {"an empty display time", "[BP]\ntimeex=\n",
         "E2 [BP] timeex=: not integer text; the program takes 4 instead. Write a whole "
         "number, such as 4.\n"},
        {"a listen address that is a name", "[termlink]\nendereco=caixa-1\nPorta=0\n",
         "E2 [termlink] endereco=caixa-1: not an IP address; the terminal server does not "
         "start, so no terminal gets a price. Write an IP address of this computer, or 0.0.0.0 "
         "for all of them.\n"
         "E3 [termlink] porta=0: not a port number (integer text from 1 to 65535); the terminal "
         "server does not start, so no terminal gets a price. Write the port the terminals are "
         "set to reach (6150 unless it was changed).\n"},
        {"an IPv6 listen address", "[termlink]\nendereco=::1\n", ""},
        {"an unknown section, its keys not checked", "[servidor]\nporta=abc\nhots=1\n",
         "W1 [servidor]: unknown section; the program reads only [bd], [dadosbanco], [BP], "
         "[termlink]\n"},
        {"a key before any section", "host=1.2.3.4\n[bd]\n",
         "W1 host: a key before any section; the program ignores it\n"},
        {"a key given twice", "[bd]\nhost=a\nnome=b\nHOST=c\n",
         "E4 [bd] host: ignored; line 2 gives it\n"},
        {"a section given twice", "[bd]\nhost=a\n[BP]\n[bd]\nhost=b\nnome=c\n",
         "E5 [bd] host: ignored; line 2 gives it\n"
         "E6 [bd] nome: ignored; only the first [bd] is read, which lacks it: the default "
         "tivalo is used\n"},
        {"lines that are neither key nor section", "[dadosbanco]\nporta 5432\n[bd\n[outra]\nlixo\n",
         "E2 [dadosbanco]: a line that is neither key=value, a [section] nor a ; comment; the "
         "program ignores it\n"
         "E3 [dadosbanco]: a line that is neither key=value, a [section] nor a ; comment; the "
         "program ignores it\n"
         "W4 [outra]: unknown section; the program reads only [bd], [dadosbanco], [BP], "
         "[termlink]\n"
         "W5 a line that is neither key=value, a [section] nor a ; comment; the program "
         "ignores it\n"},
        {"comments and blank lines", "\n  \n; x\n[bd]\n# a note\n#host=1\n\t; y=z\n", ""},
        {"an empty password, which the program uses", "[dadosbanco]\nsenha=\n", ""},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining cases run after one fails; the name and the file's text tell
        // which it was.
        EXPECT_EQ(describe(check(c.file)), c.findings) << c.name << ":\n" << c.file;
    }
}

// The password is never shown: not in a key of a wrong name or section, not
// where the program ignores it, not in a line it does not understand.
TEST(SettingsKeysCheck, NoFindingShowsAPassword) {
    // Each file holds the same marker as its password, so one search serves them all. In the
    // third, only the second, ignored senha carries it.
    const char* const files[] = {
        "[dadosbanco]\nsneha=s3cr3t-pw\n",
        "[bd]\nsenha=s3cr3t-pw\n",
        "[dadosbanco]\nsenha=x\nsenha=s3cr3t-pw\n",
        "[dadosbanco]\nsenha s3cr3t-pw\n",
        "senha=s3cr3t-pw\n[bd]\n",
    };
    for (const char* file : files) {
        const std::string found = describe(check(file));
        // Without this, a check that found nothing would pass the search below while proving
        // nothing.
        EXPECT_NE(found, "") << file;
        // Searching for the start of the password alone also catches a finding that shows it cut
        // short.
        EXPECT_EQ(found.find("s3cr3t"), std::string::npos) << file << found;
    }
}

// The same file in each encoding the program reads gives the same findings
// on the same lines: UTF-8 with and without its mark, UTF-16 LE with its
// mark (CR LF breaks), and Windows-1252 (a byte UTF-8 refuses).
TEST(SettingsKeysCheck, LineNumbersHoldInEveryEncoding) {
    // Every letter here must exist in Windows-1252, or that case could not hold the same text.
    // There ç and ã become the single bytes E7 and E3, and E7 followed by E3 is not valid UTF-8.
    const std::u16string text =
        u"; Configuração\n"
        u"[BP]\n"
        u"line1=Promoção\n"
        u"\n"
        u"[dadosbanco]\n"
        u"porta=abc\n"
        u"[ação]\n"
        u"[bd]\n"
        u"nomé=x\n";
    // The names [ação] and nomé must come back as UTF-8 whatever the file's encoding, so one
    // expected text fits all cases.
    const std::string expected =
        "E6 [dadosbanco] porta=abc: not a port number (integer text from 1 to 65535); the "
        "connection to the database fails, so the console does not open and the terminals get "
        "no price. Write the port the database server listens on (5432 unless it was "
        "changed).\n"
        "W7 [ação]: unknown section; the program reads only [bd], [dadosbanco], [BP], "
        "[termlink]\n"
        "E9 [bd] nomé: unknown key; the program ignores it ([bd] has host, nome)\n";
    std::u16string crlf;
    for (const char16_t c : text) {
        if (c == u'\n') crlf += u'\r';
        crlf += c;
    }
    const struct {
        const char* name;
        std::string bytes;
        const char* encoding;
    } cases[] = {
        {"UTF-8", utf16ToUtf8(text), "UTF-8"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf16ToUtf8(text), "UTF-8"},
        {"UTF-8, CR LF", utf16ToUtf8(crlf), "UTF-8"},
        {"UTF-16 LE", "\xFF\xFE" + utf16ToUtf16Le(crlf), "UTF-16 LE"},
        {"Windows-1252", utf16ToWindows1252(text), "Windows-1252"},
    };
    for (const auto& c : cases) {
        const SettingsDocument document = SettingsDocument::fromBytes(c.bytes);
        // Equal findings alone would not show which decoding was chosen, so the name is checked
        // too. STREQ compares the characters, not the pointers.
        EXPECT_STREQ(document.encodingName(), c.encoding) << c.name;
        EXPECT_EQ(describe(checkDocument(document)), expected) << c.name;
    }
}

}  // namespace
}  // namespace tivalo::settings_keys
