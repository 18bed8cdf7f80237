// The settings file arquivo.ini at the console's start and close, on files
// generated in a temporary folder (removed at the end):
// - 1KB: a shop's own file, the three sections and a few comments;
// - 1MB and 50MB: the same keys with [BP] swollen by lines of 3.8 bytes on
//   average ("a=1", "b=2", "c=", "d=45", ";x"), 13 million of them at 50MB,
//   and line1 and line2 at the end of [BP], after them;
// each in UTF-8 and in Windows-1252 (line1 and line2 hold "ç" and "ã" as
// single bytes), with LF line breaks.
//
// The cases, for each file:
// - BM_StartRead: readSettings() into a host stub, the start's eight keys
//   from one read of the file.
// - BM_StartReadPerKey: the same eight keys read one by one with
//   ProfileFile::read/readString, each a read and parse of the whole file:
//   what reading the file once saves the start.
// - BM_CloseWrite: TDM1::GravaConfiguracao (no database involved): line1
//   changed, line2 as it was, timeex added; one read and one replace.
// - BM_CloseWritePerKey: the same three keys with one
//   ProfileFile::writeString each, a read and a replace per key.
// Before each write the file is put back as generated (outside the timing),
// so every write changes line1 and adds timeex. Writes flush the new file to
// disk (fsync) before renaming it: their time depends on the disk under
// TMPDIR. Reads come from the page cache.
//
// Where the time is taken: the 1KB and 1MB cases run repeatedly in this
// process; each run of a 50MB case is a child process of its own (three of
// BM_StartRead and BM_CloseWrite, one of each per-key way), timed inside it
// around the call alone, as a start's or close's one call in a fresh process
// (their CPU column is this process's, waiting: read the Time column).
//
// Counters: reads and replaces of the settings file in one run of the case
// (SettingsFile::activity); peak_MiB, the peak resident memory (VmHWM) of a
// child process that starts and runs the case once (the largest of them for
// the 50MB cases); over_idle_MiB, that peak less the peak of a child that
// runs nothing (the program and its libraries). Each case has its own
// children, so no case's peak hides another's.
//
// Run: settings_file_bench [Google Benchmark flags]; TMPDIR chooses the disk.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/settings.h"
#include "catalogue/uDM1.h"
#include "common/qt/profile_file.h"
#include "common/text/settings_file.h"

extern char** environ;

namespace tivalo {
namespace {

namespace fs = std::filesystem;

// The instant-text boxes of the main window.
using Host = StoredInstantText;
// What the operator typed before closing: line1 changed, line2 as in the
// file, timeex (absent from the file) to be added.
Host closingHost() {
    Host host;
    host.line1 = QStringLiteral("Oferta de Verão");
    host.line2 = QStringLiteral("Não Perca!");
    host.timeEx = QStringLiteral("7");
    return host;
}

// The start: readSettings.
void startRead(const QString& path) {
    Host host;
    benchmark::DoNotOptimize(readSettings(path, host));
    benchmark::DoNotOptimize(host.line1);
}

// The start reading each key from the file again, in readSettings' order.
void startReadPerKey(const QString& path) {
    const ProfileFile ini(path);
    Host host;
    DatabaseSettings settings;
    settings.host = ini.readString(QStringLiteral("bd"), QStringLiteral("host"),
                                   settingDefault(settings_keys::kHost));
    settings.senha = ini.read(QStringLiteral("dadosbanco"), QStringLiteral("senha"));
    settings.login = ini.readString(QStringLiteral("dadosbanco"), QStringLiteral("login"),
                                    settingDefault(settings_keys::kLogin));
    settings.porta = ini.readString(QStringLiteral("dadosbanco"), QStringLiteral("porta"),
                                    settingDefault(settings_keys::kPorta));
    settings.nome = ini.readString(QStringLiteral("bd"), QStringLiteral("nome"),
                                   settingDefault(settings_keys::kNome));
    host.setInstantLine1(
        ini.readString(QStringLiteral("BP"), QStringLiteral("line1"), settingDefault(settings_keys::kLine1)));
    host.setInstantLine2(
        ini.readString(QStringLiteral("BP"), QStringLiteral("line2"), settingDefault(settings_keys::kLine2)));
    host.setInstantTimeEx(ini.readString(QStringLiteral("BP"), QStringLiteral("timeex"), {}));
    benchmark::DoNotOptimize(settings);
    benchmark::DoNotOptimize(host.line1);
}

// The close: GravaConfiguracao.
void closeWrite(const QString& path) {
    TDM1 dataModule(path);
    dataModule.GravaConfiguracao(closingHost());
}

// The close writing each key on its own.
void closeWritePerKey(const QString& path) {
    const Host host = closingHost();
    ProfileFile ini(path);
    ini.writeString(QStringLiteral("BP"), QStringLiteral("line1"), host.instantLine1());
    ini.writeString(QStringLiteral("BP"), QStringLiteral("line2"), host.instantLine2());
    ini.writeString(QStringLiteral("BP"), QStringLiteral("timeex"), host.instantTimeEx());
}

struct Case {
    const char* name;
    void (*run)(const QString& path);
    bool writes;
};
const Case kCases[] = {
    {"BM_StartRead", startRead, false},
    {"BM_StartReadPerKey", startReadPerKey, false},
    {"BM_CloseWrite", closeWrite, true},
    {"BM_CloseWritePerKey", closeWritePerKey, true},
};

const Case* findCase(const std::string& name) {
    for (const Case& c : kCases) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// ---- The files.

struct Text {
    std::string utf8;
    std::string cp1252;
};
// "Gande Promoção" and "Não Perca!" in both encodings.
const Text kLine1{"Gande Promo\xC3\xA7\xC3\xA3o", "Gande Promo\xE7\xE3o"};
const Text kLine2{"N\xC3\xA3o Perca!", "N\xE3o Perca!"};

// A file of about `bytes` bytes (at least the realistic one); `cp1252`
// chooses the encoding of line1 and line2 and of the comments.
std::string settingsBytes(std::size_t bytes, bool cp1252, std::size_t& lines) {
    const auto pick = [cp1252](const Text& t) { return cp1252 ? t.cp1252 : t.utf8; };
    std::string out;
    out.reserve(bytes + 256);
    lines = 0;
    const auto line = [&](const std::string& text) {
        out += text;
        out += '\n';
        ++lines;
    };
    line("; Tivalo Busca Pre" + pick({"\xC3\xA7o", "\xE7o"}) + ": servidor dos terminais");
    line("; banco de dados da loja");
    line("[bd]");
    line("host=127.0.0.1");
    line("nome=tivalo");
    line("");
    line("[dadosbanco]");
    line("login=postgres");
    line("senha=\"s3nh@ da loja\"");
    line("porta=5432");
    line("");
    line("; textos mostrados nos terminais quando n" + pick({"\xC3\xA3o", "\xE3o"}) + " h" +
         pick({"\xC3\xA1", "\xE1"}) + " leitura");
    line("[BP]");
    if (bytes > 1024) {
        // The swollen section: 19 bytes a 5 lines, 3.8 bytes a line.
        static const char* const kFiller[] = {"a=1", "b=2", "c=", "d=45", ";x"};
        std::size_t i = 0;
        while (out.size() + 64 < bytes) line(kFiller[i++ % 5]);
    }
    line("line1=" + pick(kLine1));
    line("line2=" + pick(kLine2));
    // A realistic file of about 1 KB: comments after [BP]'s keys.
    for (int i = 0; out.size() + 48 < bytes && bytes <= 1024; ++i) {
        line("; line1 e line2: at" + pick({"\xC3\xA9", "\xE9"}) + " 2047 caracteres (" +
             std::to_string(i) + ")");
    }
    return out;
}

struct File {
    std::string label;  // utf8_50MB
    fs::path path;      // the one the cases read and write
    fs::path original;  // as generated, copied over `path` before a write
    std::size_t bytes = 0;
    std::size_t lines = 0;
};

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void restore(const File& file) {
    fs::copy_file(file.original, file.path, fs::copy_options::overwrite_existing);
}

// ---- Runs in a child process.

// One run of a case in a process of its own: its time, the process's peak
// resident memory (VmHWM) and the settings file's reads and replaces.
struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    unsigned long long reads = 0, replaces = 0;
};

long peakKbOfSelf() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// This program run as `--peak-child CASE PATH`, which prints its figures.
ChildRun runInChild(const std::string& caseName, const fs::path& path) {
    ChildRun run;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--peak-child";
    std::string name = caseName;
    std::string file = path.string();
    char* argv[] = {self.data(), flag.data(), name.data(), file.data(), nullptr};
    int out[2];
    if (::pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return run;
    }
    run.ok = std::sscanf(text.c_str(), "%lf %ld %llu %llu", &run.seconds, &run.peakKb, &run.reads,
                         &run.replaces) == 4;
    return run;
}

int runChild(const std::string& caseName, const std::string& path) {
    const SettingsFile::Activity before = SettingsFile::activity();
    const auto start = std::chrono::steady_clock::now();
    if (caseName != "idle") {
        const Case* c = findCase(caseName);
        if (!c) return 2;
        c->run(QString::fromStdString(path));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const SettingsFile::Activity after = SettingsFile::activity();
    std::printf("%.9f %ld %llu %llu\n", took.count(), peakKbOfSelf(),
                static_cast<unsigned long long>(after.reads - before.reads),
                static_cast<unsigned long long>(after.replaces - before.replaces));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

long idlePeakKb = -1;

// Files at least this large are run once per child process, each run timed
// there; smaller ones are timed in this process and run once more in a child
// for the peak.
constexpr std::size_t kLargeFile = 10'000'000;

void runCase(benchmark::State& state, const Case& c, const File& file) {
    const QString path = QString::fromStdString(file.path.string());
    ChildRun figures;
    long peakKb = 0;
    restore(file);
    if (file.bytes >= kLargeFile) {
        for (auto _ : state) {
            if (c.writes) restore(file);
            figures = runInChild(c.name, file.path);
            if (!figures.ok) break;
            state.SetIterationTime(figures.seconds);
            peakKb = std::max(peakKb, figures.peakKb);
        }
    } else {
        for (auto _ : state) {
            if (c.writes) {
                state.PauseTiming();
                restore(file);
                state.ResumeTiming();
            }
            c.run(path);
        }
        if (c.writes) restore(file);
        figures = runInChild(c.name, file.path);
        peakKb = figures.peakKb;
    }
    if (c.writes) restore(file);
    if (!figures.ok) {
        state.SkipWithError("the child process failed");
        return;
    }
    state.counters["reads"] = static_cast<double>(figures.reads);
    state.counters["replaces"] = static_cast<double>(figures.replaces);
    state.counters["peak_MiB"] = peakKb / 1024.0;
    state.counters["over_idle_MiB"] = (peakKb - idlePeakKb) / 1024.0;
}

}  // namespace
}  // namespace tivalo

int main(int argc, char** argv) {
    using namespace tivalo;
    if (argc == 4 && std::strcmp(argv[1], "--peak-child") == 0) return runChild(argv[2], argv[3]);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tivalo-settings-bench.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("settings_file_bench: mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;

    std::vector<File> files;
    struct Size {
        const char* label;
        std::size_t bytes;
    };
    for (const Size size : {Size{"1KB", 1000}, Size{"1MB", 1'000'000}, Size{"50MB", 50'000'000}}) {
        for (const bool cp1252 : {false, true}) {
            File file;
            file.label = std::string(cp1252 ? "cp1252_" : "utf8_") + size.label;
            file.path = folder / (file.label + ".ini");
            file.original = folder / (file.label + ".generated");
            const std::string bytes = settingsBytes(size.bytes, cp1252, file.lines);
            file.bytes = bytes.size();
            writeFile(file.original, bytes);
            files.push_back(std::move(file));
        }
    }
    const ChildRun idle = runInChild("idle", files.front().original);
    if (!idle.ok) {
        std::fprintf(stderr, "settings_file_bench: the child process failed\n");
        fs::remove_all(folder);
        return 1;
    }
    idlePeakKb = idle.peakKb;
    std::printf("files in %s (TMPDIR):\n", folder.c_str());
    for (const File& file : files) {
        std::printf("  %-12s %10zu bytes %9zu lines\n", file.label.c_str(), file.bytes, file.lines);
    }
    std::printf("idle child's peak resident memory: %.1f MiB\n", idlePeakKb / 1024.0);
    std::fflush(stdout);

    for (const Case& c : kCases) {
        for (const File& file : files) {
            auto* b = benchmark::RegisterBenchmark(
                (std::string(c.name) + "/" + file.label).c_str(),
                [&c, &file](benchmark::State& state) { runCase(state, c, file); });
            b->Unit(benchmark::kMillisecond);
            // The large files: three runs of the start and close as they are,
            // one of each per-key way, keep the whole at about a minute.
            if (file.bytes >= kLargeFile) {
                b->UseManualTime()->Iterations(std::strstr(c.name, "PerKey") ? 1 : 3);
            } else {
                b->UseRealTime()->MinTime(0.3);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
