/*
 * Puts a BusColumn into a D-Bus structure and takes it out again, and registers the types the
 * interface needs with QtDBus.
 */
#include "bus/bus_types.h"

#include <QDBusMetaType>

namespace tivalo {

QDBusArgument& operator<<(QDBusArgument& argument, const BusColumn& column) {
    argument.beginStructure();
    argument << column.name << column.title << column.width << column.kind;
    argument.endStructure();
    return argument;
}

// Reads in the order operator<< writes: name, title, width, kind; the signature depends on it.
const QDBusArgument& operator>>(const QDBusArgument& argument, BusColumn& column) {
    argument.beginStructure();
    argument >> column.name >> column.title >> column.width >> column.kind;
    argument.endStructure();
    return argument;
}

void registerBusTypes() {
    qDBusRegisterMetaType<BusColumn>();
    qDBusRegisterMetaType<QList<BusColumn>>();
    qDBusRegisterMetaType<QList<QStringList>>();
    qDBusRegisterMetaType<QList<int>>();
}

}  // namespace tivalo
