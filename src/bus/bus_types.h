// What the console's bus interface carries beyond D-Bus's own types, and
// its names: the bus name, the object path, the interface and its errors.
#ifndef TIVALO_BUS_BUS_TYPES_H
#define TIVALO_BUS_BUS_TYPES_H

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace tivalo {

inline constexpr char kBusName[] = "br.com.tivalo.BuscaPreco1";
inline constexpr char kBusPath[] = "/br/com/tivalo/BuscaPreco1";
inline constexpr char kBusInterface[] = "br.com.tivalo.BuscaPreco1";

// The error replies' names (br.com.tivalo.BuscaPreco1.Error.*).
namespace bus_error {
inline constexpr char kNoTerminal[] = "br.com.tivalo.BuscaPreco1.Error.NoTerminal";
inline constexpr char kReloadFailed[] = "br.com.tivalo.BuscaPreco1.Error.ReloadFailed";
inline constexpr char kServerStart[] = "br.com.tivalo.BuscaPreco1.Error.ServerStart";
inline constexpr char kReplaced[] = "br.com.tivalo.BuscaPreco1.Error.Replaced";
inline constexpr char kBusy[] = "br.com.tivalo.BuscaPreco1.Error.Busy";
inline constexpr char kNotServing[] = "br.com.tivalo.BuscaPreco1.Error.NotServing";
}  // namespace bus_error

// The most rows one Rows call gives.
inline constexpr unsigned kMaxPageRows = 1000;

// One column of the product grid (Columns): (ssiu).
struct BusColumn {
    enum Kind : unsigned { kText = 0, kInteger = 1, kFloat = 2, kBoolean = 3 };
    QString name;
    QString title;
    int width = 0;  // characters
    unsigned kind = kText;

    friend bool operator==(const BusColumn&, const BusColumn&) = default;
};

QDBusArgument& operator<<(QDBusArgument& argument, const BusColumn& column);
const QDBusArgument& operator>>(const QDBusArgument& argument, BusColumn& column);

// Registers BusColumn, its list and the rows' list with QtDBus; once per
// process, before the first call or export. Idempotent.
void registerBusTypes();

}  // namespace tivalo

Q_DECLARE_METATYPE(tivalo::BusColumn)
Q_DECLARE_METATYPE(QList<tivalo::BusColumn>)
Q_DECLARE_METATYPE(QList<QStringList>)

#endif
