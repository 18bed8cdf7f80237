// A DataModuleHost that keeps the instant-text boxes and records every call
// in order ("line1=...", "line2=...", "timeex=...", "message=..."), and the
// reasons given with connection failures.
#ifndef TIVALO_TESTS_SUPPORT_RECORDING_HOST_H
#define TIVALO_TESTS_SUPPORT_RECORDING_HOST_H

#include <QString>
#include <QStringList>

#include "catalogue/uDM1.h"
#include "qt_printers.h"

namespace tivalo {

class RecordingHost : public DataModuleHost {
public:
    void setInstantLine1(const QString& text) override {
        line1 = text;
        calls << "line1=" + text;
    }
    void setInstantLine2(const QString& text) override {
        line2 = text;
        calls << "line2=" + text;
    }
    void setInstantTimeEx(const QString& text) override {
        timeEx = text;
        calls << "timeex=" + text;
    }
    QString instantLine1() const override { return line1; }
    QString instantLine2() const override { return line2; }
    QString instantTimeEx() const override { return timeEx; }
    void showMessage(const QString& text) override {
        messages << text;
        calls << "message=" + text;
    }
    void showConnectionFailure(const QString& text, const QString& reason) override {
        reasons << reason;
        showMessage(text);
    }

    QString line1, line2, timeEx;
    QStringList messages;
    QStringList reasons;  // of the connection failures
    QStringList calls;
};

}  // namespace tivalo

#endif
