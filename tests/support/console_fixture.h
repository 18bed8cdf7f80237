// The main window on a database of its own: every window test starts from
// a fresh database (db/schema.sql and the few rows below), an arquivo.ini in
// a temporary folder pointing at it and the fake terminal library reset.
#ifndef TIVALO_TESTS_SUPPORT_CONSOLE_FIXTURE_H
#define TIVALO_TESTS_SUPPORT_CONSOLE_FIXTURE_H

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "catalogue/uDM1.h"
#include "console/uPrincipal.h"
#include "recording_presenter.h"
#include "test_database.h"

namespace tivalo::test {

// The rows every test database holds. Barcodes name the rows; the query
// gives no order.
inline constexpr const char* kCafeBarcode = "7891000100103";    // Café..., 12.50
inline constexpr const char* kArrozBarcode = "7896006711117";   // Arroz..., 23.90
inline constexpr const char* kFeijaoBarcode = "7896012345678";  // Feijão..., NULL price

// A loopback TCP port that nothing listens on, held (HeldPort, for a
// listener) until the test process ends: connections to it are refused, and
// a terminal server given it can listen on it. 0 when none could be had.
quint16 freeLoopbackPort();

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // arquivo.ini for the test database, then `bp` (the BP section's lines,
    // or anything else to append).
    void writeSettings(const QString& bp = QStringLiteral(
                           "[BP]\nline1=Oferta do dia\nline2=Leve 3 pague 2\ntimeex=6\n"));
    // The same, into `path`.
    void writeSettings(const QString& path, const QString& bp);
    QString settingsPath() const { return dir_.filePath(QStringLiteral("arquivo.ini")); }
    QString settingsText() const;
    // The value of BP/key in arquivo.ini as the data module would read it.
    QString bp(const QString& key) const;

    // Creates DM1 and FPrincipal (running the start-up sequence), with the
    // recording presenter or `presenter`. The window's poll tick measures
    // its time budget with pollNow_, which moves on by pollStep_ at each
    // reading: by nothing unless the test says so, so that a tick's budget
    // is its count alone, however slow the machine.
    TFPrincipal& createWindow(TFPrincipal::TrayCheck trayAvailable = [] { return false; });
    TFPrincipal& createWindow(
        BoxPresenter& presenter, TFPrincipal::TrayCheck trayAvailable = [] { return false; });
    // The window made as the program entry makes it, showing its start-up
    // on `splash` (the steady clock for the poll).
    TFPrincipal& createWindowWith(StartupSplash& splash);

    template <class T>
    T* child(const char* name) const {
        T* found = window_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QStringList logLines() const { return logLines(window_.get()); }
    // The log of `window`, also while it is being created.
    static QStringList logLines(const QWidget* window);
    // Runs the queued calls (the error boxes among them), not the timers.
    static void processEvents();

    std::optional<TestServer> server_;
    std::unique_ptr<TestDatabase> db_;
    QTemporaryDir dir_;
    RecordingPresenter presenter_;
    std::unique_ptr<TDM1> dm_;
    std::unique_ptr<TFPrincipal> window_;
    TerminalService::Clock::time_point pollNow_{};
    TerminalService::Clock::duration pollStep_{};
};

}  // namespace tivalo::test

#endif
