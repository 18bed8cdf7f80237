/*
 * Gives each window test its own database, settings file and data module, then builds the main
 * window on them. SetUp makes the database and points arquivo.ini at it; a test then calls one of
 * the create functions, which make the data module, publish it through the global DM1 and
 * construct the window. TearDown takes these down in reverse order.
 */
#include "console_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QListView>
#include <deque>

#include "common/qt/profile_file.h"
#include "fake_termlink.h"
#include "held_port.h"
#include "settings_file.h"

namespace tivalo::test {

quint16 freeLoopbackPort() {
    // A deque grows at the end without moving its elements, so ports already held stay where they
    // are.
    static std::deque<HeldPort> held;  // until the process ends
    held.emplace_back(HeldPort::For::kListener);
    return held.back().port();
}

void ConsoleTest::SetUp() {
    fake_termlink::reset();
    ASSERT_TRUE(dir_.isValid());
    QString missing;
    server_ = TestServer::fromEnvironment(&missing);
    // A fatal failure here skips the test body but still runs TearDown, whose resets accept null
    // pointers.
    ASSERT_TRUE(server_) << "the test PostgreSQL is not set: " << missing.toStdString()
                         << " (scripts/test starts one; scripts/pg start DIR writes DIR/env)";
    db_ = std::make_unique<TestDatabase>(*server_);
    // The barcodes must match the constants in the header. Product 3 is the edge case: null price,
    // inactive, and an empty campo1 where product 1 has null.
    db_->query(
        "insert into produto (codproduto, descricao, unidademedida, preco, inativo) values"
        " (1, 'Café torrado moído extra forte', 'UN', 12.50, false),"
        " (2, 'Arroz branco tipo 1 5kg', 'PC', 23.90, false),"
        " (3, 'Feijão carioca 1kg', 'PC', null, true);"
        "insert into codigobarra (codproduto, codigobarra, campo1, indicedesconto, fatorbaixa)"
        " values (1, '7891000100103', null, 0, 1),"
        " (2, '7896006711117', 'CX 12', 12, 1),"
        " (3, '7896012345678', '', null, null);"
        "insert into configuracao (pdvpesquisaf8avancadacodigobarrascomcampo1) values (false);");
    // Comes last because the settings need the name of the database just made.
    writeSettings();
}

void ConsoleTest::TearDown() {
    // The window holds a reference to the data module, so it goes first.
    window_.reset();
    dm_.reset();
    DM1 = nullptr;
    db_.reset();
}

void ConsoleTest::writeSettings(const QString& bp) { writeSettings(settingsPath(), bp); }

void ConsoleTest::writeSettings(const QString& path, const QString& bp) {
    writeSettingsFile(path, databaseSections(*server_, db_->name()), bp);
}

QString ConsoleTest::settingsText() const {
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString ConsoleTest::bp(const QString& key) const {
    return ProfileFile(settingsPath())
        .readString(QStringLiteral("BP"), key, QStringLiteral("<none>"));
}

TFPrincipal& ConsoleTest::createWindow(TFPrincipal::TrayCheck trayAvailable) {
    return createWindow(presenter_, std::move(trayAvailable));
}

TFPrincipal& ConsoleTest::createWindow(BoxPresenter& presenter,
                                       TFPrincipal::TrayCheck trayAvailable) {
    dm_ = std::make_unique<TDM1>(settingsPath());
    DM1 = dm_.get();
    // Steps before returning: with a step of 5 ms the first readings are 5 and 10 ms. The step is
    // read at each call, so a test can change it after the window exists.
    window_ = std::make_unique<TFPrincipal>(*dm_, presenter, std::move(trayAvailable), nullptr,
                                            [this] { return pollNow_ += pollStep_; });
    return *window_;
}

TFPrincipal& ConsoleTest::createWindowWith(StartupSplash& splash) {
    dm_ = std::make_unique<TDM1>(settingsPath());
    DM1 = dm_.get();
    window_ = std::make_unique<TFPrincipal>(
        *dm_, presenter_, [] { return false; }, nullptr, TerminalService::Now{}, &splash);
    return *window_;
}

// Takes the window as an argument because window_ is not assigned until the constructor returns.
QStringList ConsoleTest::logLines(const QWidget* window) {
    const QAbstractItemModel& log =
        *window->findChild<QListView*>(QStringLiteral("MemoRecv"))->model();
    QStringList lines;
    for (int row = 0; row < log.rowCount(); ++row) lines << log.index(row, 0).data().toString();
    return lines;
}

void ConsoleTest::processEvents() {
    // Posted events only: the queued boxes, but no timer ticks, which the
    // tests call themselves.
    QCoreApplication::sendPostedEvents();
}

}  // namespace tivalo::test
