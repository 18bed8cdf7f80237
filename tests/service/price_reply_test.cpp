// The price reply: the lines built from a row, and ConsultaPreco sending
// them for a scanned barcode.
#include "service/price_reply.h"

#include <gtest/gtest.h>

#include "common/qt/error.h"
#include "service_fixture.h"

namespace tivalo::test {
namespace {

using fake_termlink::callsNamed;

TEST(PriceText, GeneralFormatAfterCurrency) {
    // The price has no fixed decimals and no thousands separator: 12.50 gives "12,5" and 10.00
    // gives "10". A missing price leaves the bare "R$", which is different from a price of 0.
    const struct {
        std::optional<double> price;
        QChar separator;
        const char* expected;
    } cases[] = {
        {12.50, u',', "R$12,5"},
        {10.00, u',', "R$10"},
        {3.333, u',', "R$3,333"},
        {0.0, u',', "R$0"},
        {std::nullopt, u',', "R$"},
        {12.50, u'.', "R$12.5"},
        {1234567.89, u',', "R$1234567,89"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(priceText(c.price, c.separator), QString::fromUtf8(c.expected))
            << (c.price ? *c.price : -1.0);
    }
}

TEST(AsciiUpper, TurnsOnlyAToZ) {
    // Accented letters keep their case, so "Café" becomes "CAFé"; a locale-aware upper-casing
    // would also turn the é and expand the ß to "SS".
    EXPECT_EQ(asciiUpper(QString::fromUtf8("Café torrado moído ção ß 123-x")),
              QString::fromUtf8("CAFé TORRADO MOíDO çãO ß 123-X"));
}

TEST(FirstCharacters, CountsASurrogatePairAsOneCharacter) {
    const QString bold = QString::fromUtf8("\U0001D400");  // outside the BMP: two UTF-16 units
    // The count is in characters, not UTF-16 units: "ab" plus the bold letter is three characters
    // but four units. Cutting by units at 3 would leave half a surrogate pair. A count beyond the
    // end returns the text as it is.
    const struct {
        QString text;
        int count;
        QString expected;
    } cases[] = {
        {QStringLiteral("short"), 20, QStringLiteral("short")},
        {QStringLiteral("abcdefghij"), 3, QStringLiteral("abc")},
        {QString(), 20, QString()},
        {QStringLiteral("ab") + bold + QStringLiteral("cd"), 3, QStringLiteral("ab") + bold},
        {QStringLiteral("ab") + bold + QStringLiteral("cd"), 4,
         QStringLiteral("ab") + bold + QStringLiteral("c")},
        {QStringLiteral("ab") + bold, 2, QStringLiteral("ab")},
        {bold + bold + bold, 2, bold + bold},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstCharacters(c.text, c.count), c.expected) << c.text.toStdString();
}

// ConsultaPreco against the fake library.
class PriceReplyTest : public ServiceTest {
protected:
    PriceReplyTest() {
        // The order matters, since the tests below expect row numbers counted from 0. "abc12" and
        // "ABC12" differ only in case, to show which of them is found; "556" has no price and
        // "557" no description. "558" alone carries a second description and price, used when the
        // flag is set.
        load({
            {"7891000100103", QString::fromUtf8("Café torrado moído extra forte"), 12.50},
            {"abc12", QStringLiteral("Arroz tipo 1"), 10.00},
            {"123", QStringLiteral("Feijao"), 3.333},
            {"555", QStringLiteral("Agua"), 0.0},
            {"556", QStringLiteral("Sem preco"), std::nullopt},
            {"557", std::nullopt, 2.0},
            {"558", QStringLiteral("Leite"), 4.5, QStringLiteral("Leite integral 1L"), 4.75},
            {"ABC12", QStringLiteral("Second row with the same code"), 1.0},
            {"559", QStringLiteral("Vinte caracteres ok!"), 1.0},
            {QString::fromUtf8("café-1"), QStringLiteral("Com acento"), 1.0},
        });
    }

    // The lines sent by the one price reply.
    std::pair<std::string, std::string> sent() const {
        const auto calls = callsNamed("bSendProdPrice");
        // An EXPECT, because ASSERT macros return without a value and so cannot be used in this
        // function; the next line then guards the indexing.
        EXPECT_EQ(calls.size(), 1u);
        if (calls.empty()) return {};
        return {calls[0].texts[0], calls[0].texts[1]};
    }
};

TEST_F(PriceReplyTest, SendsTheLinesOfTheRowFound) {
    const struct {
        const char* barcode;
        std::optional<bool> flag;
        const char* line1;  // UTF-8, compared as terminal text
        const char* line2;
        int row;  // current row afterwards
    } cases[] = {
        {"7891000100103", false, "CAFé TORRADO MOíDO E", "R$12,5", 0},
        {"abc12", false, "ARROZ TIPO 1", "R$10", 1},
        {"ABC12", false, "ARROZ TIPO 1", "R$10", 1},  // the first of the two rows wins
        {"123", false, "FEIJAO", "R$3,333", 2},
        {"12", false, "PRODUTO", "NAO LOCALIZADO", 0},
        {"1234", false, "PRODUTO", "NAO LOCALIZADO", 0},
        {"", false, "PRODUTO", "NAO LOCALIZADO", 0},
        {" 123", false, "PRODUTO", "NAO LOCALIZADO", 0},
        {"555", false, "AGUA", "R$0", 3},
        {"556", false, "SEM PRECO", "R$", 4},
        {"557", false, "", "R$2", 5},
        {"558", false, "LEITE", "R$4,5", 6},
        {"558", true, "LEITE INTEGRAL 1L", "R$4,75", 6},
        {"558", std::nullopt, "LEITE", "R$4,5", 6},
        // campo1 empty: the query makes descricaocp1 the plain description.
        {"123", true, "FEIJAO", "R$3,333", 2},
        {"559", false, "VINTE CARACTERES OK!", "R$1", 8},
        {"CAFÉ-1", false, "COM ACENTO", "R$1", 9},          // accented letters ignore case too
        {"cafe-1", false, "PRODUTO", "NAO LOCALIZADO", 0},  // accents count
        {"café1", false, "PRODUTO", "NAO LOCALIZADO", 0},   // punctuation counts
    };
    for (const auto& c : cases) {
        fake_termlink::reset();
        setFlag(c.flag);
        service.ConsultaPreco(42, QString::fromUtf8(c.barcode));
        const auto calls = callsNamed("bSendProdPrice");
        ASSERT_EQ(calls.size(), 1u) << c.barcode;
        EXPECT_EQ(calls[0].ints, std::vector<std::int64_t>{42}) << c.barcode;
        // The expected text is UTF-8 in this source but goes out with one byte per character, so
        // it is converted before comparing.
        EXPECT_EQ(calls[0].texts[0], cp1252(c.line1)) << c.barcode;
        EXPECT_EQ(calls[0].texts[1], cp1252(c.line2)) << c.barcode;
        EXPECT_EQ(produto.currentRow(), c.row) << c.barcode;
    }
}

TEST_F(PriceReplyTest, ReadsTheFlagFromTheConfigurationRowInMemory) {
    configuracao.close();  // no configuration row: plain description
    // "558" is the row whose two descriptions differ, so "LEITE" proves that the plain one was
    // chosen.
    service.ConsultaPreco(1, QStringLiteral("558"));
    EXPECT_EQ(sent().first, "LEITE");
}

TEST_F(PriceReplyTest, LineBuffersAreZeroFilledAfterTheText) {
    service.ConsultaPreco(1, QStringLiteral("123"));
    const auto calls = callsNamed("bSendProdPrice");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].buffers.size(), 2u);
    // Comparing the full 101 bytes also catches leftovers behind the text, which a comparison up
    // to the NUL would miss: 6 bytes of text and 95 zeros here, 7 and 94 for the price.
    EXPECT_EQ(calls[0].buffers[0], std::string("FEIJAO") + std::string(101 - 6, '\0'));
    EXPECT_EQ(calls[0].buffers[1], std::string("R$3,333") + std::string(101 - 7, '\0'));
}

TEST_F(PriceReplyTest, CutsTheDescriptionBetweenCharactersOutsideTheBmp) {
    const QString bold = QString::fromUtf8("\U0001D400");  // one character, two UTF-16 units
    // The pair takes units 20 and 21, so a cut after 20 units would split it. Counted in
    // characters it is the 20th and stays whole, and the "zzz" is dropped.
    QString description = QString(19, u'a') + bold + QStringLiteral("zzz");
    load({{"1", description, 1.0}});
    service.ConsultaPreco(1, QStringLiteral("1"));
    // 20 characters: nineteen A and the whole pair, which the 1252 table
    // gives as the first character of its decomposition.
    EXPECT_EQ(sent().first, std::string(19, 'A') + "A");
}

// Line 2 is never cut: a price text that runs past line 1's 20 characters
// is sent whole, and the rest of its 101-byte buffer is zeros.
TEST_F(PriceReplyTest, LongPriceTextIsSentWhole) {
    // Prices show up to 15 significant digits, and very small ones switch to an exponent with a
    // capital E. The comma replaces the point in both forms.
    const struct {
        double price;
        const char* line2;
    } cases[] = {
        {123456789012345.0, "R$123456789012345"},              // 17 characters
        {-1234567.89012345, "R$-1234567,89012345"},            // 19
        {-0.000123456789012345, "R$-0,000123456789012345"},    // 23
        {-1.23456789012345e-17, "R$-1,23456789012345E-17"},    // 23
        {-1.23456789012345e-300, "R$-1,23456789012345E-300"},  // 24
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line2);
        fake_termlink::reset();
        // Loading replaces the rows of the case before, so barcode "1" has just this price.
        load({{"1", QStringLiteral("x"), c.price}});
        service.ConsultaPreco(1, QStringLiteral("1"));
        const auto calls = callsNamed("bSendProdPrice");
        ASSERT_EQ(calls.size(), 1u);
        const std::string line2 = c.line2;
        EXPECT_EQ(calls[0].texts[1], line2);
        EXPECT_EQ(calls[0].buffers[1], line2 + std::string(101 - line2.size(), '\0'));
    }
}

TEST_F(PriceReplyTest, ClosedListRaisesAndSendsNothing) {
    ProductList closed;
    TerminalService onClosed{view, closed, configuracao, u','};
    // Written as try and catch, not EXPECT_THROW, because the message is checked as well; FAIL
    // reports the case where nothing is raised.
    try {
        onClosed.ConsultaPreco(1, QStringLiteral("123"));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("QProduto: Cannot perform this operation on a closed dataset"));
    }
    // The lookup raises before anything is sent, so the terminal gets no reply at all, not even
    // the not-found text.
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 0);
}

}  // namespace
}  // namespace tivalo::test
