// What the data module needs of the program that runs it: the instant-text
// boxes and the message box.
#ifndef TIVALO_CATALOGUE_DATA_MODULE_HOST_H
#define TIVALO_CATALOGUE_DATA_MODULE_HOST_H

#include <QString>

#include "common/qt/log_output.h"
#include "common/qt/wording.h"

namespace tivalo {

// What the data module needs of the main window: the instant-text boxes and
// the message box. Implemented by the console (and by test doubles).
class DataModuleHost {
public:
    virtual ~DataModuleHost() = default;
    virtual void setInstantLine1(const QString& text) = 0;
    virtual void setInstantLine2(const QString& text) = 0;
    virtual void setInstantTimeEx(const QString& text) = 0;
    virtual QString instantLine1() const = 0;
    virtual QString instantLine2() const = 0;
    virtual QString instantTimeEx() const = 0;
    // A modal message box with an OK button, captioned with the application
    // title; returns when the operator closes it.
    virtual void showMessage(const QString& text) = 0;
    // The message box of a failed connection: `text` is the box's text;
    // `reason` says why, for whoever looks after the PC rather than for the
    // box (ConectaBanco's contract tells what it holds). By default the box
    // alone.
    virtual void showConnectionFailure(const QString& text, const QString& reason) {
        (void)reason;
        showMessage(text);
    }
    // The same, the reason in two forms: `reason.logged` as above, and
    // `reason.shown` for the box, in the operator's language, with what the
    // failure means for the terminals and what to check. By default
    // showConnectionFailure with the logged form.
    virtual void explainConnectionFailure(const QString& text, const Wording& reason) {
        showConnectionFailure(text, reason.logged);
    }

    // The start-up is about to wait for what `text` names (the connection,
    // the first product load), holding the thread meanwhile; the host may
    // show it. Nothing by default.
    virtual void startingStep(const QString& text) { (void)text; }
    // The settings file gives the defaults: `text` names the file, why, and
    // the defaults (startup_texts.h). By default a warning in the program's
    // log.
    virtual void settingsFileUnread(const QString& text) {
        writeLogLine(LogPriority::kWarning, text);
    }
};

// The instant text kept as given, for a host without boxes to keep it in.
template <class Host>
class KeepsInstantText : public Host {
public:
    void setInstantLine1(const QString& text) override { line1 = text; }
    void setInstantLine2(const QString& text) override { line2 = text; }
    void setInstantTimeEx(const QString& text) override { timeEx = text; }
    QString instantLine1() const override { return line1; }
    QString instantLine2() const override { return line2; }
    QString instantTimeEx() const override { return timeEx; }

    QString line1;
    QString line2;
    QString timeEx;
};

// A host without a window: the instant text kept as given, no box shown;
// for the programs that run the data module alone (the settings check, the
// benchmarks).
class StoredInstantText : public KeepsInstantText<DataModuleHost> {
public:
    void showMessage(const QString&) override {}
};

}  // namespace tivalo

#endif
