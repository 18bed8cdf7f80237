// The general number format of the price text and the product grid.
#ifndef TIVALO_COMMON_NUMBER_TEXT_H
#define TIVALO_COMMON_NUMBER_TEXT_H

#include <QChar>
#include <QString>

namespace tivalo {

// Up to 15 significant digits, no trailing zeros, no thousands separator,
// `decimalSeparator` between the integer and the fraction (12.5 gives
// "12,5" with ','; 10 gives "10"; 0 gives "0"). Scientific notation
// ("1,5E20") only for magnitudes of 1E15 and above or below 1E-5.
QString generalNumberText(double value, QChar decimalSeparator);

// The decimal separator of the user's locale (QLocale::system()).
QChar localeDecimalSeparator();

}  // namespace tivalo

#endif
