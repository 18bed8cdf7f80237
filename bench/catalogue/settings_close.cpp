// The console's close and start on a settings file, one step a run, for
// scripts/settings-kill-loop (which kills the close midway):
//
//   settings_close generate PATH BYTES   a settings file of about BYTES bytes:
//                                        [bd], [dadosbanco] and [BP], [BP]
//                                        swollen by lines of 3.8 bytes on
//                                        average, line1 and line2 at its end
//   settings_close close PATH [--named]  the close: TDM1::GravaConfiguracao
//                                        (line1 changed, line2 kept, timeex
//                                        added); --named writes the same
//                                        keys through a named temporary file,
//                                        as where the file system has no
//                                        unnamed ones
//   settings_close start PATH            the start's cleanup of leftover
//                                        temporary files; prints how many
//   settings_close read PATH             prints BP/line1 as the start reads it
//   settings_close wait-write PID FOLDER waits until process PID has a file
//                                        of FOLDER open for writing (exit 0),
//                                        or has ended (exit 1)
//
// Exit status 0 on success, 1 on a failure, 2 on bad arguments.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "catalogue/settings.h"
#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "common/text/settings_file.h"

namespace tivalo {
namespace {

// The instant-text boxes of the main window as the operator left them.
struct Host : StoredInstantText {
    Host() {
        line1 = QStringLiteral("Oferta de Verão");
        line2 = QStringLiteral("Não Perca!");
        timeEx = QStringLiteral("7");
    }
};
int generate(const std::string& path, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 256);
    out +=
        "; Tivalo Busca Pre\xC3\xA7o: servidor dos terminais\n"
        "[bd]\nhost=127.0.0.1\nnome=tivalo\n\n"
        "[dadosbanco]\nlogin=postgres\nporta=5432\n\n"
        "[BP]\n";
    static const char* const kFiller[] = {"a=1\n", "b=2\n", "c=\n", "d=45\n", ";x\n"};
    for (std::size_t i = 0; out.size() + 64 < bytes; ++i) out += kFiller[i % 5];
    out += "line1=Gande Promo\xC3\xA7\xC3\xA3o\nline2=N\xC3\xA3o Perca!\n";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return file.flush() ? 0 : 1;
}

int close(const std::string& path, bool named) {
    const Host host;
    if (!named) {
        try {
            TDM1(QString::fromStdString(path)).GravaConfiguracao(host);
        } catch (const Error& error) {
            std::cerr << error.message().toStdString() << '\n';
            return 1;
        }
        return 0;
    }
    const std::u16string line1 = host.line1.toStdU16String();
    const std::u16string line2 = host.line2.toStdU16String();
    const std::u16string timeEx = host.timeEx.toStdU16String();
    const Setting settings[] = {
        {u"BP", u"line1", line1}, {u"BP", u"line2", line2}, {u"BP", u"timeex", timeEx}};
    return SettingsFile(path, TemporaryFile::kNamed).write(settings) ? 0 : 1;
}

int read(const std::string& path) {
    Host host;
    readSettings(QString::fromStdString(path), host);
    std::cout << host.line1.toStdString() << '\n';
    return 0;
}

// Whether process `pid` has a file of `folder` open for writing: a file
// descriptor naming a file there ("FOLDER/NAME", or an unnamed one's
// "FOLDER/#INODE (deleted)") whose flags are not read-only.
bool writesIn(const std::string& pid, const std::string& folder, bool& gone) {
    // Ended: no such process, or a zombie not yet waited for.
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string state;
    std::getline(stat, state, ')');
    stat >> state;
    if (!stat || state == "Z" || state == "X") {
        gone = true;
        return false;
    }
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* list = ::opendir(fds.c_str());
    if (!list) {
        gone = true;
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(list)) {
        if (entry->d_name[0] == '.') continue;
        char target[4096];
        const ssize_t n =
            ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string name(target, static_cast<std::size_t>(n));
        if (name.rfind(folder + "/", 0) != 0) continue;
        std::ifstream info("/proc/" + pid + "/fdinfo/" + entry->d_name);
        std::string key;
        std::string value;
        while (info >> key >> value) {
            if (key == "flags:" && (std::strtoul(value.c_str(), nullptr, 8) & O_ACCMODE) != 0) {
                found = true;
            }
        }
        if (found) break;
    }
    ::closedir(list);
    return found;
}

int waitWrite(const std::string& pid, const std::string& folder) {
    for (;;) {
        bool gone = false;
        if (writesIn(pid, folder, gone)) return 0;
        if (gone) return 1;
        ::usleep(200);
    }
}

int usage() {
    std::cerr << "usage: settings_close generate PATH BYTES | close PATH [--named] | start PATH |"
                 " read PATH | wait-write PID FOLDER\n";
    return 2;
}

}  // namespace
}  // namespace tivalo

int main(int argc, char** argv) {
    using namespace tivalo;
    if (argc < 3) return usage();
    const std::string step = argv[1];
    const std::string path = argv[2];
    if (step == "generate" && argc == 4) return generate(path, std::strtoull(argv[3], nullptr, 10));
    if (step == "close" && argc == 3) return close(path, false);
    if (step == "close" && argc == 4 && std::string(argv[3]) == "--named") return close(path, true);
    if (step == "start" && argc == 3) {
        std::cout << removeStaleTemporaries(path) << '\n';
        return 0;
    }
    if (step == "read" && argc == 3) return read(path);
    if (step == "wait-write" && argc == 4) return waitWrite(path, argv[3]);
    return usage();
}
