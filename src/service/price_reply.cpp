/*
 * Turns a product row, or the lack of one, into the two lines of a price reply. The description is
 * upper-cased and then cut, the price is formatted as a number, and no state is kept between
 * calls.
 */
#include "service/price_reply.h"

#include "catalogue/product_list.h"
#include "common/qt/number_text.h"

namespace tivalo {
namespace {

constexpr int kLine1Characters = 20;

}  // namespace

QString asciiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return out;
}

QString firstCharacters(const QString& text, int count) {
    qsizetype end = 0;
    for (int n = 0; n < count && end < text.size(); ++n) {
        // A high surrogate without a low one after it counts as one character, and the bounds test
        // keeps the look-ahead inside the text.
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

QString priceText(std::optional<double> price, QChar decimalSeparator) {
    QString out = QStringLiteral("R$");
    // Zero is a present price and gets its digits.
    if (price) out += generalNumberText(*price, decimalSeparator);
    return out;
}

PriceLines priceLines(const ProductRows& rows, int row, bool extendedDescription,
                      QChar decimalSeparator) {
    const PriceFields fields = priceFields(extendedDescription);
    return PriceLines{
        firstCharacters(asciiUpper(rows.text(row, fields.description)), kLine1Characters),
        priceText(rows.number(row, fields.price), decimalSeparator)};
}

PriceLines notFoundLines() {
    return PriceLines{firstCharacters(QStringLiteral("PRODUTO"), kLine1Characters),
                      QStringLiteral("NAO LOCALIZADO")};
}

}  // namespace tivalo
