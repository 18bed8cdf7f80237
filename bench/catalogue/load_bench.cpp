// The product load (AtualizaProdutos) beside psql fetching the same query to
// /dev/null, at the catalogue sizes given on the command line (default
// 10000 100000 1000000). Each size reads the database catalogue_bench_<rows>
// that scripts/bench-catalogue generates, on the server named by
// TIVALO_TEST_PGHOST, _PGPORT, _PGUSER, _PGPASSWORD (scripts/pg's env file).
//
// Time: the median of the runs. Memory: resident memory before and after
// the first load (freed heap given back first with malloc_trim), less the
// text the rows hold, per row; and the peak during that load.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "catalogue/product_store.h"
#include "catalogue/uDM1.h"
#include "common/qt/error.h"

namespace {

using tivalo::TDM1;

struct Server {
    QString host, port, user, password;
};

// Each setting falls back on its own when its variable is absent. The password has no default, so
// it comes back empty when unset, and BM_PsqlFetch then leaves PGPASSWORD alone.
Server server() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    return {env.value("TIVALO_TEST_PGHOST", "127.0.0.1"), env.value("TIVALO_TEST_PGPORT", "5432"),
            env.value("TIVALO_TEST_PGUSER", "tivalo"), env.value("TIVALO_TEST_PGPASSWORD")};
}

QString databaseFor(int rows) { return QStringLiteral("catalogue_bench_%1").arg(rows); }

// Stands in for the window that ConectaBanco expects: it drops the instant texts, reads them back
// as empty, and keeps only the latest message.
class NullHost : public tivalo::DataModuleHost {
public:
    void setInstantLine1(const QString&) override {}
    void setInstantLine2(const QString&) override {}
    void setInstantTimeEx(const QString&) override {}
    QString instantLine1() const override { return {}; }
    QString instantLine2() const override { return {}; }
    QString instantTimeEx() const override { return {}; }
    void showMessage(const QString& text) override { message = text; }
    QString message;
};

// kB from /proc/self/status.
long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A match at position 0 means the line starts with the key, which must include the colon.
        // std::stol skips the blanks and stops at the unit, so "VmRSS:   51200 kB" gives 51200. -1
        // means no line matched.
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}
// Writing 5 makes the kernel lower VmHWM to the current resident size, so a later reading covers
// only what happened since. The temporary stream is flushed and closed at the end of the
// statement.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One load. Without an application the data module holds this thread until
// the load has ended. Its error's message; empty when it completed.
std::string load(TDM1& dm) {
    std::string failure;
    // A null error means success and leaves the message empty. The callback writes to a local by
    // reference, so it has to run before this function returns.
    dm.AtualizaProdutos([&failure](std::exception_ptr error) {
        if (!error) return;
        try {
            // Rethrowing makes the stored error the current exception, which currentErrorMessage
            // needs to be called under.
            std::rethrow_exception(error);
        } catch (...) {
            failure = tivalo::currentErrorMessage().toStdString();
        }
    });
    return failure;
}

// Results for one catalogue size. BM_ProductLoad fills loadMs and the memory figures, BM_PsqlFetch
// the two psql lists.
struct Figures {
    std::vector<double> loadMs, psqlMs, psqlTimingMs;
    int rows = 0;
    double rssPerRow = 0, textPerRow = 0, beyondTextPerRow = 0, structurePerRow = 0;
    double peakMb = 0;
};
// Keyed by row count, so both benchmarks of a size share an entry and the table comes out in
// ascending order. References to entries stay valid while others are added.
std::map<int, Figures> figures;

// Takes a copy, so sorting leaves the caller's list as it was. An even count averages the middle
// two: 10, 20, 30, 50 gives 25. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_ProductLoad(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const Server s = server();
    QTemporaryDir dir;
    const QString ini = dir.filePath("arquivo.ini");
    {
        // The inner scope closes the file, so its contents are on disk before TDM1 is given the
        // path.
        QFile file(ini);
        file.open(QIODevice::WriteOnly);
        file.write(
            QStringLiteral("[bd]\nhost=%1\nnome=%2\n[dadosbanco]\nlogin=%3\nsenha=%4\nporta=%5\n")
                .arg(s.host, databaseFor(rows), s.user, s.password, s.port)
                .toUtf8());
    }
    // This creates the entry even if the benchmark is skipped below, so the size still gets a
    // table row, with zeros.
    Figures& f = figures[rows];
    {
        TDM1 dm(ini);
        NullHost host;
        if (!dm.ConectaBanco(host)) {
            state.SkipWithError("cannot connect to the benchmark database");
            return;
        }
        // Memory of the first load.
        malloc_trim(0);
        const long before = statusKb("VmRSS:");
        resetPeak();
        // This load is measured for memory only; its time does not enter loadMs.
        if (const std::string failure = load(dm); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        const long peak = statusKb("VmHWM:");
        malloc_trim(0);
        // Read after the second trim, so that heap the load has already freed does not count as
        // growth.
        const long after = statusKb("VmRSS:");
        const auto store =
            std::dynamic_pointer_cast<const tivalo::ProductStore>(dm.QProduto().rows());
        f.rows = store->size();
        if (f.rows != rows) {
            state.SkipWithError("the benchmark database does not hold the expected rows");
            return;
        }
        // The status figures are in kB, hence 1024. Growth of 51200 kB over 100000 rows is 524
        // bytes a row; with 300 bytes of text in each, 224 remain beyond the text.
        const double grown = (after - before) * 1024.0;
        f.rssPerRow = grown / f.rows;
        f.textPerRow = double(store->storedTextBytes()) / f.rows;
        f.beyondTextPerRow = (grown - double(store->storedTextBytes())) / f.rows;
        f.structurePerRow = double(store->overheadBytes()) / f.rows;
        f.peakMb = (peak - before) / 1024.0;

        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const std::string failure = load(dm);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (!failure.empty()) {
                state.SkipWithError(failure.c_str());
                return;
            }
            f.loadMs.push_back(took.count());
            // The library wants seconds while loadMs holds milliseconds: 250 ms is passed as 0.25.
            state.SetIterationTime(took.count() / 1000);
        }
    }
    state.counters["rows"] = f.rows;
    state.counters["B/row beyond text"] = f.beyondTextPerRow;
}

// Starts a new psql for each run, so the wall time includes process start and connection; psql's
// own timing is collected separately.
void BM_PsqlFetch(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const Server s = server();
    QTemporaryDir dir;
    const QString sql = dir.filePath("query.sql");
    {
        QFile file(sql);
        file.open(QIODevice::WriteOnly);
        file.write("\\timing on\n");
        file.write(TDM1::kProductQueryText);
        file.write(";\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!s.password.isEmpty()) env.insert("PGPASSWORD", s.password);
    // -X ignores the user's psqlrc, and -A with -t avoids aligning and decorating the rows. -o
    // diverts only query results, so the timing line still reaches standard output.
    const QStringList args = {"-X", "-q",        "-A", "-t",   "-h", s.host,
                              "-p", s.port,      "-U", s.user, "-d", databaseFor(rows),
                              "-o", "/dev/null", "-f", sql};
    static const QRegularExpression timing(QStringLiteral("Time: ([0-9.]+) ms"));
    Figures& f = figures[rows];
    for (auto _ : state) {
        QProcess psql;
        psql.setProcessEnvironment(env);
        const auto start = std::chrono::steady_clock::now();
        psql.start("psql", args);
        // -1 removes QProcess's default limit of 30 seconds, which a large fetch could exceed.
        psql.waitForFinished(-1);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
            state.SkipWithError(psql.readAllStandardError().toStdString().c_str());
            return;
        }
        const auto match = timing.match(QString::fromUtf8(psql.readAllStandardOutput()));
        // A run without a timing line still counts in psqlMs, so the two lists may differ in
        // length.
        if (match.hasMatch()) f.psqlTimingMs.push_back(match.captured(1).toDouble());
        f.psqlMs.push_back(took.count());
        state.SetIterationTime(took.count() / 1000);
    }
}

void printTable() {
    std::printf(
        "\n| rows | load (ms) | psql (ms) | load / psql | psql \\timing (ms) | load / \\timing | "
        "RSS growth (B/row) | text (B/row) | beyond text (B/row) | records+index (B/row) | "
        "peak growth (MiB) |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [rows, f] : figures) {
        const double load = median(f.loadMs), psql = median(f.psqlMs),
                     timing = median(f.psqlTimingMs);
        // A zero median means nothing was recorded; the ratio is then printed as 0 instead of
        // dividing by it.
        std::printf(
            "| %d | %.1f | %.1f | %.2f | %.1f | %.2f | %.0f | %.0f | %.0f | %.0f | %.0f |\n", rows,
            load, psql, psql > 0 ? load / psql : 0, timing, timing > 0 ? load / timing : 0,
            f.rssPerRow, f.textPerRow, f.beyondTextPerRow, f.structurePerRow, f.peakMb);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the library's own flags from argv, so it must come before the remaining
    // arguments are read as sizes.
    benchmark::Initialize(&argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    for (int rows : sizes) {
        // Larger catalogues get fewer runs: 10000 rows run 30 times, 100000 ten times and 1000000
        // five times.
        const int runs = rows >= 1000000 ? 5 : rows >= 100000 ? 10 : 30;
        benchmark::RegisterBenchmark("ProductLoad", BM_ProductLoad)
            ->Arg(rows)
            ->Iterations(runs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("PsqlFetch", BM_PsqlFetch)
            ->Arg(rows)
            ->Iterations(runs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    // The benchmark functions fill the figures, so the table can only be printed after they have
    // run.
    printTable();
    benchmark::Shutdown();
    return 0;
}
