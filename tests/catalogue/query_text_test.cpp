// The two query texts, byte for byte: their lines joined by "\n", with the
// blanks at line ends and the empty lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/uDM1.h"

namespace tivalo {
namespace {

// Pins the SQL texts and the connection failure message of TDM1 to copies written out here, so a
// change to them, even of a trailing blank, must be made in both places. expectLines cuts a text
// at its line feeds and checks the number of lines, each line, and then the whole text against the
// lines put together again by joined. No database is involved, as the constants are only read.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// Compares line by line first, so a failure names the line.
void expectLines(const char* text, const std::vector<std::string>& lines) {
    std::vector<std::string> actual;
    std::string rest = text;
    // Each pass drops the line with its line feed. What is left goes in after the loop, so "a\nb"
    // gives two lines and "a\n" gives "a" and an empty one.
    for (std::size_t at; (at = rest.find('\n')) != std::string::npos; rest.erase(0, at + 1)) {
        actual.push_back(rest.substr(0, at));
    }
    actual.push_back(rest);
    // Ends the helper on a mismatch, since the loop indexes both vectors with the same i.
    ASSERT_EQ(actual.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(actual[i], lines[i]) << "line " << i + 1;
    }
    EXPECT_EQ(std::string(text), joined(lines));
}

TEST(QueryText, ConfigurationQueryIsItsFourLines) {
    // The empty string is a line of its own and counts among the four.
    expectLines(TDM1::kConfigQueryText, {
                                            "select codconfiguracao,",
                                            "       pdvpesquisaf8avancadacodigobarrascomcampo1",
                                            "",
                                            "from configuracao",
                                        });
}

TEST(QueryText, ProductQueryIsItsNineteenLines) {
    // The two literals around "p.preco/" and "cb.indicedesconto" have no comma between them, so
    // the compiler joins them into one line; a comma there would make twenty.
    expectLines(TDM1::kProductQueryText,
                {
                    "select p.codproduto, ",
                    "       cb.codigobarra, ",
                    "       p.descricao,",
                    "       cast((case when COALESCE(cb.campo1,'') <> '' then",
                    "       p.descricao || ' - ' || cb.campo1 ",
                    "       else p.descricao end)as varchar(103))   as descricaocp1, ",
                    "       p.unidademedida, ",
                    "       case when cb.indicedesconto > 0 then round(cast((p.preco/"
                    "cb.indicedesconto)*cb.fatorbaixa as \"numeric\"), 2) ",
                    "       else p.preco end as precocp1,",
                    "       p.preco,",
                    "       p.inativo,",
                    "       false as principal,",
                    "       cb.fatorbaixa",
                    "       ",
                    "from produto p ",
                    "",
                    "inner join codigobarra cb  on p.codproduto = cb.codproduto",
                    "",
                    "where cb.codigobarra <> ''",
                });
}

TEST(QueryText, UsesLineFeedsOnly) {
    // Splitting at '\n' would leave a carriage return at the end of a line, where it is hard to
    // see in a failure.
    EXPECT_EQ(std::string(TDM1::kConfigQueryText).find('\r'), std::string::npos);
    EXPECT_EQ(std::string(TDM1::kProductQueryText).find('\r'), std::string::npos);
}

TEST(QueryText, ConnectionFailureMessage) {
    EXPECT_EQ(QString::fromUtf8(TDM1::kConnectFailedMessage),
              QStringLiteral("Não foi possível estabelecer conexão com o Banco de dados!"));
}

}  // namespace
}  // namespace tivalo
