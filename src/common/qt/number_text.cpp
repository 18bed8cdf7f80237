#include "common/qt/number_text.h"

#include <QLocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tivalo {
namespace {

constexpr int kPrecision = 15;

}  // namespace

QString generalNumberText(double value, QChar decimalSeparator) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0) return QStringLiteral("0");

    // Round to 15 significant digits: "d.dddddddddddddde±x".
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*e", kPrecision - 1, std::fabs(value));
    QString digits;
    // The C library writes the decimal point of LC_NUMERIC (a ',' under a
    // Brazilian locale, which the application sets): only the digits count.
    for (const char* p = buffer; *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') digits.append(QLatin1Char(*p));
    }
    const char* e = std::strchr(buffer, 'e');
    const int exponent10 = std::atoi(e + 1);
    while (digits.size() > 1 && digits.back() == u'0') digits.chop(1);

    QString text = value < 0 ? QStringLiteral("-") : QString();
    // Position of the decimal point after the first `point` digits.
    const int point = exponent10 + 1;
    if (point > kPrecision || exponent10 < -5) {
        text += digits.front();
        if (digits.size() > 1) text += decimalSeparator + digits.mid(1);
        text += u'E' + QString::number(exponent10);
    } else if (point <= 0) {
        text += u'0' + QString(decimalSeparator) + QString(-point, u'0') + digits;
    } else if (digits.size() <= point) {
        text += digits + QString(point - digits.size(), u'0');
    } else {
        text += digits.left(point) + decimalSeparator + digits.mid(point);
    }
    return text;
}

QChar localeDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

}  // namespace tivalo
