// The price lookup: the product list's barcode index against a scan of the
// rows from the first, at 10k, 100k and 1M rows. The index's cost should
// stay flat while the scan's grows with the rows.
#include <benchmark/benchmark.h>

#include <QString>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalogue/product_list.h"
#include "catalogue/product_store.h"
#include "catalogue_rows.h"
#include "service/price_reply.h"

namespace tivalo {
namespace {

using bench::barcodeOf;

// One catalogue of `rows` rows, built once per size.
std::shared_ptr<const ProductRows> catalogue(int rows) {
    static std::map<int, std::shared_ptr<const ProductRows>> built;
    auto& slot = built[rows];
    if (slot) return slot;
    slot = bench::buildCatalogue(rows);
    return slot;
}

// Barcodes to look up, spread over the whole list (upper case, so that the
// case-insensitive comparison has work to do).
std::vector<QString> probes(int rows) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pick(0, rows - 1);
    std::vector<QString> out;
    for (int i = 0; i < 256; ++i) out.push_back(barcodeOf(pick(random)).toUpper());
    return out;
}

// ProductList::locate: the index, and the current row moved to the row found.
void BM_LocateIndexed(benchmark::State& state) {
    ProductList list;
    list.replaceRows(catalogue(static_cast<int>(state.range(0))));
    const std::vector<QString> codes = probes(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.locate(codes[i++ % codes.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}

// The scan row by row from the first, as the lookup would run without the
// index: the first row whose barcode equals ignoring case.
int scanFind(const ProductRows& rows, const QString& barcode) {
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.text(row, kCodigobarra).compare(barcode, Qt::CaseInsensitive) == 0) return row;
    }
    return -1;
}

void BM_LocateLinearScan(benchmark::State& state) {
    const auto rows = catalogue(static_cast<int>(state.range(0)));
    const std::vector<QString> codes = probes(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanFind(*rows, codes[i++ % codes.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}

// The whole reply's work before the send: locate, then the two lines.
void BM_PriceReplyLines(benchmark::State& state) {
    ProductList list;
    list.replaceRows(catalogue(static_cast<int>(state.range(0))));
    const std::vector<QString> codes = probes(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        const int row = list.locate(codes[i++ % codes.size()]);
        benchmark::DoNotOptimize(priceLines(*list.rows(), row, false, u','));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LocateIndexed)->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_LocateLinearScan)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PriceReplyLines)->Arg(10'000)->Arg(100'000)->Arg(1'000'000);

}  // namespace
}  // namespace tivalo

BENCHMARK_MAIN();
