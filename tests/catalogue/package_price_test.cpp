// The package price precocp1 (preco / indicedesconto * fatorbaixa, rounded
// to cents) against the private PostgreSQL: a package priced beyond what
// numeric(10,2) holds loads with the others instead of failing the product
// query, and so every reload; every other row gives what a numeric(10,2)
// cast gives, byte for byte.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/field_values.h"
#include "catalogue/pg_connection.h"
#include "catalogue/product_store.h"
#include "catalogue/query_results.h"
#include "catalogue/uDM1.h"
#include "test_database.h"

namespace tivalo {
namespace {

using Text = std::optional<std::string>;

// The product query with the package price cast to numeric(10,2): the
// reference for the rows that fit.
std::string castingQuery() {
    std::string text = TDM1::kProductQueryText;
    const std::string rounded =
        "round(cast((p.preco/cb.indicedesconto)*cb.fatorbaixa as \"numeric\"), 2)";
    const std::size_t at = text.find(rounded);
    if (at == std::string::npos) return {};
    return text.replace(at, rounded.size(),
                        "cast((p.preco/cb.indicedesconto)*cb.fatorbaixa as \"numeric\"(10,2))");
}

struct PriceCase {
    const char* barcode;
    Text preco;
    Text indicedesconto;
    Text fatorbaixa;
    Text precocp1;  // as the server sends it
};

// Rows that numeric(10,2) holds, with the price the cast gave them.
const PriceCase kFitting[] = {
    // clang-format off
    {"thirds",       "10.00",        "3",      "1",    "3.33"},
    {"half-up",      "0.25",         "2",      "1",    "0.13"},   // 0.125
    {"half-down",    "-0.25",        "2",      "1",    "-0.13"},  // -0.125: away from zero
    {"negative",     "-5.00",        "0.3",    "1",    "-16.67"},
    {"largest",      "99999999.99",  "1",      "1",    "99999999.99"},
    {"most-negative", "-99999999.99", "1",      "1",    "-99999999.99"},
    {"just-below",   "199999999.98", "2",      "1",    "99999999.99"},  // 99999999.99
    {"box",          "4.99",         "1",      "12",   "59.88"},
    {"fator-null",   "10.00",     "2",      {},     {}},
    {"preco-null",   {},             "2",      "1",    {}},
    {"indice-zero",  "999.00",       "0",      "1000", "999.00"},
    {"indice-null",  "7.50",         {},       {},     "7.50"},
    {"indice-below", "7.50",         "-1",     "1000", "7.50"},
    // The plain price is not cast: it is sent as it is, however large.
    {"plain-large",  "123456789.12", {},       {},     "123456789.12"},
    // clang-format on
};

// Rows whose package price numeric(10,2) cannot hold.
const PriceCase kBeyond[] = {
    // clang-format off
    {"issue-box",    "999.00",       "0.0001", "1000",  "9990000000.00"},
    {"rounds-up",    "199999999.99", "2",      "1",     "100000000.00"},  // 99999999.995
    {"ten-to-eight", "100000000.00", "1",      "1",     "100000000.00"},
    {"negative-box", "-999.00",      "0.0001", "1000",  "-9990000000.00"},
    // clang-format on
};

double parsed(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

class PackagePriceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString missing;
        const std::optional<TestServer> server = TestServer::fromEnvironment(&missing);
        ASSERT_TRUE(server) << missingServerText(missing);
        db_ = std::make_unique<TestDatabase>(*server);
        connection_.connect(
            {server->host, server->port, server->user, db_->name(), server->password});
        ASSERT_FALSE(castingQuery().empty())
            << "the product query does not round precocp1 as this test expects";
    }

    // One product a row, so each row's product code names it. Returns the
    // product code.
    std::string add(const PriceCase& c) {
        const std::string code =
            *db_->query(
                    "insert into produto (descricao, preco) values ($1, $2) returning "
                    "codproduto",
                    {std::string("Produto ") + c.barcode, c.preco})
                 .at(0)
                 .at(0);
        db_->query(
            "insert into codigobarra (codproduto, codigobarra, campo1, indicedesconto, "
            "fatorbaixa) values ($1, $2, 'CX', $3, $4)",
            {code, c.barcode, c.indicedesconto, c.fatorbaixa});
        return code;
    }

    // The row of `barcode` in `store`, or -1.
    static int rowOf(const ProductStore& store, const char* barcode) {
        return store.find(QString::fromUtf8(barcode));
    }

    std::unique_ptr<TestDatabase> db_;
    Connection connection_;
};

// The line that names the row of `barcode`, product `code`, priced `shown`.
QString beyondLine(const std::string& code, const char* barcode, const char* shown) {
    return QStringLiteral(
               "QProduto: product %1 (barcode %2): price %3 is beyond 99999999.99, shown as "
               "computed")
        .arg(QString::fromStdString(code), QString::fromUtf8(barcode), QString::fromUtf8(shown));
}

// The report of one load, sorted (the server's row order is its own).
std::vector<QString> sorted(std::vector<QString> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(PackagePriceTest, RowsThatFitGiveWhatTheNumeric10_2CastGave) {
    std::string plainLarge;
    for (const PriceCase& c : kFitting) {
        const std::string code = add(c);
        if (std::string(c.barcode) == "plain-large") plainLarge = code;
    }
    const TestDatabase::Rows before = db_->query(castingQuery());
    const TestDatabase::Rows now = db_->query(TDM1::kProductQueryText);
    // Every column of every row, as text.
    EXPECT_EQ(now, before);

    std::vector<QString> report;
    const auto store =
        loadProdutos(connection_, [&report](const QString& line) { report.push_back(line); });
    ASSERT_EQ(store->size(), static_cast<int>(std::size(kFitting)));
    for (const PriceCase& c : kFitting) {
        SCOPED_TRACE(c.barcode);
        const int row = rowOf(*store, c.barcode);
        ASSERT_GE(row, 0);
        EXPECT_EQ(store->number(row, kPrecocp1),
                  c.precocp1 ? std::optional<double>(parsed(*c.precocp1)) : std::nullopt);
    }
    // A plain price beyond 99999999.99 loads as it is, and is named too.
    EXPECT_EQ(report, std::vector<QString>{beyondLine(plainLarge, "plain-large", "123456789.12")});
}

TEST_F(PackagePriceTest, APriceBeyondTheRangeNoLongerFailsTheLoadAndIsNamedAtEachLoad) {
    std::vector<QString> expectedReport;
    for (const PriceCase& c : kFitting) {
        const std::string code = add(c);
        if (std::string(c.barcode) == "plain-large") {
            expectedReport.push_back(beyondLine(code, c.barcode, "123456789.12"));
        }
    }
    // Shown as the general number format shows the computed price.
    const char* shown[] = {"9990000000", "100000000", "100000000", "-9990000000"};
    static_assert(std::size(shown) == std::size(kBeyond));
    for (std::size_t i = 0; i < std::size(kBeyond); ++i) {
        expectedReport.push_back(beyondLine(add(kBeyond[i]), kBeyond[i].barcode, shown[i]));
    }

    // The numeric(10,2) cast fails the whole query on any one of them.
    try {
        db_->query(castingQuery());
        ADD_FAILURE() << "the casting query loaded a price beyond numeric(10,2)";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("numeric field overflow"), std::string::npos)
            << e.what();
    }

    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load + 1));
        std::vector<QString> report;
        const auto store =
            loadProdutos(connection_, [&report](const QString& line) { report.push_back(line); });
        ASSERT_EQ(store->size(), static_cast<int>(std::size(kFitting) + std::size(kBeyond)));
        for (const PriceCase& c : kFitting) {
            const int row = rowOf(*store, c.barcode);
            ASSERT_GE(row, 0) << c.barcode;
            EXPECT_EQ(store->number(row, kPrecocp1),
                      c.precocp1 ? std::optional<double>(parsed(*c.precocp1)) : std::nullopt)
                << c.barcode;
        }
        // Each row beyond the range loads with its price as computed.
        for (const PriceCase& c : kBeyond) {
            const int row = rowOf(*store, c.barcode);
            ASSERT_GE(row, 0) << c.barcode;
            EXPECT_EQ(store->number(row, kPrecocp1), parsed(*c.precocp1)) << c.barcode;
        }
        EXPECT_EQ(sorted(report), sorted(expectedReport));
    }
}

TEST(PackagePriceRange, Numeric10_2HoldsWhatRoundsToCentsWithinEightDigits) {
    const struct {
        double value;
        bool fits;
    } cases[] = {
        {0, true},
        {99999999.99, true},
        {-99999999.99, true},
        {99999999.994, true},
        {99999999.995, false},  // rounds to 100000000.00
        {-99999999.995, false},
        {1e8, false},
        {-1e8, false},
        {9990000000, false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(fitsNumeric10_2(c.value), c.fits) << c.value;
}

}  // namespace
}  // namespace tivalo
