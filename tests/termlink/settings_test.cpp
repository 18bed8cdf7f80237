// The library's own settings in arquivo.ini.
#include "termlink/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tivalo::termlink {
namespace {

// Exercises readServerSettings by writing small files and inspecting the variant it returns: a
// ServerSettings when the file is accepted, a string with the reason when it is refused. Each
// fixture test gets a fresh directory, and write() replaces the same file there, so a table's rows
// must be written and read one at a time. The last test needs no fixture, since it only checks
// where the settings file is looked for.
class ServerSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/termlink-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& content) {
        const auto path = dir_ / "arquivo.ini";
        // Binary mode keeps CRLF and NUL bytes as given. The temporary stream closes at the end of
        // the statement, so the content is on disk before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

struct Good {
    const char* content;
    const char* address;
    std::uint16_t port;
};

TEST_F(ServerSettingsFileTest, ReadsAddressAndPort) {
    // An absent key or section leaves its default. Hex is accepted with either prefix: $1B58 is
    // 4096 + 2816 + 80 + 8 = 7000.
    const Good cases[] = {
        {"", "0.0.0.0", 6150},
        {"[banco]\nporta=5432\n", "0.0.0.0", 6150},
        {"[termlink]\nporta=7000\n", "0.0.0.0", 7000},
        {"[TermLink]\nPORTA = 7000 \nEndereco= 127.0.0.1\n", "127.0.0.1", 7000},
        {"[termlink]\nporta=$1B58\n", "0.0.0.0", 7000},
        {"[termlink]\nporta=0x1b58\r\nendereco=::1\r\n", "::1", 7000},
        {"[termlink]\nporta=65535\nendereco=\"192.168.0.10\"\n", "192.168.0.10", 65535},
        {"[termlink]\nporta=1\n", "0.0.0.0", 1},
    };
    for (const Good& c : cases) {
        const auto result = readServerSettings(write(c.content));
        const auto* settings = std::get_if<ServerSettings>(&result);
        ASSERT_NE(settings, nullptr) << c.content << " gave " << std::get<std::string>(result);
        EXPECT_EQ(settings->address, c.address) << c.content;
        EXPECT_EQ(settings->port, c.port) << c.content;
    }
}

TEST_F(ServerSettingsFileTest, RefusesBadValuesWithAClearReason) {
    // A key present with an empty value is refused, unlike an absent key. 65536 is one past the
    // largest port, and a host name is refused because the address must be numeric.
    const std::pair<const char*, const char*> cases[] = {
        {"[termlink]\nporta=abc\n", "porta 'abc'"},
        {"[termlink]\nporta=\n", "porta ''"},
        {"[termlink]\nporta=0\n", "porta '0'"},
        {"[termlink]\nporta=65536\n", "porta '65536'"},
        {"[termlink]\nporta=-1\n", "porta '-1'"},
        {"[termlink]\nporta=6150x\n", "porta '6150x'"},
        {"[termlink]\nendereco=300.1.1.1\n", "endereco '300.1.1.1'"},
        {"[termlink]\nendereco=localhost\n", "endereco 'localhost'"},
        {"[termlink]\nendereco=\n", "endereco ''"},
    };
    for (const auto& [content, reason] : cases) {
        const auto path = write(content);
        const auto result = readServerSettings(path);
        const auto* error = std::get_if<std::string>(&result);
        ASSERT_NE(error, nullptr) << content;
        EXPECT_NE(error->find(reason), std::string::npos) << *error;
        EXPECT_NE(error->find(path.string()), std::string::npos) << *error;
    }
}

// Settings files copied from the Windows installations: UTF-16 LE with its
// byte-order mark, UTF-8 behind its mark, or Windows-1252.
TEST_F(ServerSettingsFileTest, ReadsEachEncodingOfTheFile) {
    std::string utf16 = "\xFF\xFE";
    // Each character here is one byte whose value equals its Unicode code point (E7 is U+00E7), so
    // a zero high byte after it makes valid UTF-16 LE.
    for (const char c : std::string("; Configura\xE7\xE3o\r\n[termlink]\r\nporta=7000\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    // The content is a std::string because a C string would end at the first NUL of the UTF-16
    // text.
    const std::pair<const char*, std::string> cases[] = {
        {"UTF-16 LE", utf16},
        {"UTF-8 with BOM", "\xEF\xBB\xBF; Configura\xC3\xA7\xC3\xA3o\n[termlink]\nporta=7000\n"},
        {"Windows-1252", "; Configura\xE7\xE3o\n[TERMLINK]\nporta=7000\n"},
    };
    for (const auto& [name, content] : cases) {
        const auto result = readServerSettings(write(content));
        const auto* settings = std::get_if<ServerSettings>(&result);
        ASSERT_NE(settings, nullptr) << name << " gave " << std::get<std::string>(result);
        EXPECT_EQ(settings->port, 7000) << name;
    }
}

TEST_F(ServerSettingsFileTest, AMissingFileGivesTheDefaults) {
    const auto result = readServerSettings(dir_ / "absent.ini");
    ASSERT_TRUE(std::holds_alternative<ServerSettings>(result));
    EXPECT_EQ(std::get<ServerSettings>(result).port, 6150);
}

TEST(SettingsLocationTest, IsBesideTheRunningExecutable) {
    const auto path = settingsFileBesideExecutable();
    EXPECT_EQ(path.filename(), "arquivo.ini");
    // canonical follows the /proc link to the real binary, so the result must not depend on the
    // working directory.
    EXPECT_EQ(path.parent_path(), std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace tivalo::termlink
