/*
 * Picks the grid's columns by the list's own visible flags, and turns a stored value into cell
 * text by the field type the caller passes.
 */
#include "catalogue/product_cells.h"

#include "catalogue/product_list.h"
#include "common/qt/number_text.h"

namespace tivalo {

std::vector<int> shownFields(const ProductList& list) {
    std::vector<int> fields;
    if (!list.rows()) return fields;
    for (int field = 0; field < kProductFieldCount; ++field)
        if (list.fields()[field].visible) fields.push_back(field);
    return fields;
}

QString productCellText(const ProductRows& rows, int row, int field, FieldType type,
                        QChar decimalSeparator) {
    const QVariant value = rows.value(row, field);
    if (value.isNull()) return QString();
    switch (type) {
        case FieldType::kFloat:
            return generalNumberText(value.toDouble(), decimalSeparator);
        case FieldType::kInteger:
            return QString::number(value.toLongLong());
        case FieldType::kBoolean:
            // QVariant's own toString() would give a bool in lower case, "true".
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case FieldType::kText:
            break;
    }
    return value.toString();
}

}  // namespace tivalo
