// The two display lines of the price reply, built from a product row.
#ifndef TIVALO_SERVICE_PRICE_REPLY_H
#define TIVALO_SERVICE_PRICE_REPLY_H

#include <QChar>
#include <QString>
#include <optional>

namespace tivalo {

class ProductRows;

struct PriceLines {
    QString line1;  // description
    QString line2;  // "R$" + price
};

// Only the ASCII letters a to z become A to Z; every other character stays.
QString asciiUpper(const QString& text);

// The first `count` characters of `text`, a character outside the BMP (a
// surrogate pair) counting as one; never splits a pair.
QString firstCharacters(const QString& text, int count);

// "R$" followed by the price in the general number format with
// `decimalSeparator`; "R$" alone for a NULL price.
QString priceText(std::optional<double> price, QChar decimalSeparator);

// The lines of row `row` of `rows`: description and price from
// descricaocp1/precocp1 when `extendedDescription`, else from
// descricao/preco. Line 1 upper-cased (ASCII only), then cut to 20
// characters; line 2 not cut.
PriceLines priceLines(const ProductRows& rows, int row, bool extendedDescription,
                      QChar decimalSeparator);

// "PRODUTO" / "NAO LOCALIZADO".
PriceLines notFoundLines();

}  // namespace tivalo

#endif
