// GoogleTest printers for Qt's text types, so that failures show the text.
#ifndef TIVALO_TESTS_SUPPORT_QT_PRINTERS_H
#define TIVALO_TESTS_SUPPORT_QT_PRINTERS_H

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Bytes as a C string literal: printable ASCII as it is, the rest as \xNN.
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
            *os << c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            *os << escaped;
        }
    }
    *os << '"';
}

#endif
