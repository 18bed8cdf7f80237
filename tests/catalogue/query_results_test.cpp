// The configuration row read from a query result, without a server: libpq
// builds the results the server would send.
#include "catalogue/query_results.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/pg_connection.h"
#include "common/qt/error.h"

namespace tivalo {
namespace {

// Feeds hand-built results to readConfiguracao and checks the row it returns or the Error it
// throws. result() makes a PgResult from column names and texts, and errorOf() turns a thrown
// Error into its message. Two kinds of absence are kept apart: a result without rows gives no row
// at all, while NULL values give a row whose fields are empty.
const char* const kCod = "codconfiguracao";
const char* const kFlag = "pdvpesquisaf8avancadacodigobarrascomcampo1";

// A result with `columns` and `rows` in text format; nullopt is NULL.
PgResult result(const std::vector<const char*>& columns,
                const std::vector<std::vector<std::optional<std::string>>>& rows) {
    // libpq accepts a null connection here; the result then has the status of a query that
    // returned rows, but no columns or rows yet.
    PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    std::vector<PGresAttDesc> attributes;
    for (const char* name : columns) {
        // Zeroed, so the format is 0, which is text. The -1 values below mean a type of variable
        // length and no type modifier.
        PGresAttDesc a{};
        a.name = const_cast<char*>(name);
        a.typlen = -1;
        a.atttypmod = -1;
        attributes.push_back(a);
    }
    // The columns must be set before any value, as PQsetvalue refuses a column the result does not
    // have. EXPECT is used because ASSERT cannot return from a function that gives a value.
    EXPECT_TRUE(PQsetResultAttrs(r, static_cast<int>(attributes.size()), attributes.data()));
    // Rows are filled in rising order because PQsetvalue adds a row only at the index just after
    // the last one.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t column = 0; column < rows[row].size(); ++column) {
            const std::optional<std::string>& v = rows[row][column];
            // A length of -1 stores NULL, while an empty string has length 0 and stays a value.
            // libpq copies the bytes into the result.
            EXPECT_TRUE(PQsetvalue(r, static_cast<int>(row), static_cast<int>(column),
                                   v ? const_cast<char*>(v->c_str()) : nullptr,
                                   v ? static_cast<int>(v->size()) : -1));
        }
    }
    return PgResult(r);
}

// An empty string means that nothing was thrown.
QString errorOf(const PgResult& r) {
    try {
        readConfiguracao(r);
    } catch (const Error& e) {
        return e.message();
    }
    return {};
}

TEST(Configuracao, ReadsTheFirstRowAsTheServerOrderedIt) {
    // The lower code comes second, so choosing the smallest codconfiguracao would fail here.
    const auto row = readConfiguracao(result({kCod, kFlag}, {{"3", "t"}, {"1", "f"}}));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->codconfiguracao, 3);
    EXPECT_EQ(row->pdvpesquisaf8avancadacodigobarrascomcampo1, true);
}

TEST(Configuracao, FindsItsColumnsByNameInAnyOrder) {
    // An unrelated column comes first and the two wanted ones are swapped, so reading by position
    // would fail.
    const auto row = readConfiguracao(result({"outra", kFlag, kCod}, {{"x", "f", "-1"}}));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->codconfiguracao, -1);
    EXPECT_EQ(row->pdvpesquisaf8avancadacodigobarrascomcampo1, false);
}

TEST(Configuracao, NullValuesAndNoRowsAreNotErrors) {
    const auto nulls = readConfiguracao(result({kCod, kFlag}, {{std::nullopt, std::nullopt}}));
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(nulls->codconfiguracao, std::nullopt);
    EXPECT_EQ(nulls->pdvpesquisaf8avancadacodigobarrascomcampo1, std::nullopt);

    EXPECT_EQ(readConfiguracao(result({kCod, kFlag}, {})), std::nullopt);
}

TEST(Configuracao, RefusesValuesOfTheWrongTypeAndMissingColumns) {
    const struct {
        std::vector<const char*> columns;
        std::vector<std::optional<std::string>> row;
        const char* error;
    } cases[] = {
        {{kCod, kFlag},
         {"1.5", "t"},
         "TabConfiguracao: '1.5' is not a valid value for field 'codconfiguracao'"},
        {{kCod, kFlag},
         {"2147483648", "t"},
         "TabConfiguracao: '2147483648' is not a valid value for field 'codconfiguracao'"},
        {{kCod, kFlag},
         {"1", "true"},
         "TabConfiguracao: 'true' is not a valid value for field "
         "'pdvpesquisaf8avancadacodigobarrascomcampo1'"},
        {{kCod, kFlag},
         {"1", ""},
         "TabConfiguracao: '' is not a valid value for field "
         "'pdvpesquisaf8avancadacodigobarrascomcampo1'"},
        // A missing column is an error even when no row came.
        {{kFlag}, {}, "TabConfiguracao: Field 'codconfiguracao' not found"},
        {{kCod},
         {"1"},
         "TabConfiguracao: Field 'pdvpesquisaf8avancadacodigobarrascomcampo1' not found"},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::optional<std::string>>> rows;
        // An empty c.row gives a result with columns but no rows, which differs from a row of
        // NULLs.
        if (!c.row.empty()) rows.push_back(c.row);
        EXPECT_EQ(errorOf(result(c.columns, rows)), QString::fromUtf8(c.error)) << c.error;
    }
}

}  // namespace
}  // namespace tivalo
