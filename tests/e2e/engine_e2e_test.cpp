// The console's engine alone, with no widget and no display: a face of the
// test's records what it is told, on the real terminal library on loopback,
// termsim and a database of its own made from the demo catalogue.
//
// The terminal library reads arquivo.ini beside the running executable and
// starts its server once per process: the port is held once per process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <exception>
#include <memory>
#include <vector>

#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "e2e_support.h"
#include "engine/console_core.h"
#include "engine/server_start.h"

namespace tivalo::e2e {
namespace {

constexpr int kWaitMs = 60000;
const char* const kCoffee = "7896005000373";  // 18.90 in the demo catalogue
const QStringList kListen = {QStringLiteral("listen"), QStringLiteral("--seconds"),
                             QStringLiteral("300")};

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "engine_e2e_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Records everything the engine tells; shows the terminal list or not.
class RecordingFace : public KeepsInstantText<ConsoleFace> {
public:
    void showMessage(const QString& text) override { told << text; }
    void appendLog(const QStringList& lines) override { log << lines; }
    void setConfigStatus(ConfigStatus) override {}
    QString configBox(ConfigBox) const override { return {}; }
    void setConfigBox(ConfigBox, const QString&) override {}
    bool showsTerminalList() const override { return showsList; }
    void setTerminalList(const QStringList& entries, int highlighted) override {
        list = entries;
        highlight = highlighted;
        ++listsShown;
    }
    int highlightedTerminal() const override { return highlight; }

    void guardTick(const std::function<void()>& tick) override {
        try {
            tick();
        } catch (...) {
            told << currentErrorMessage();
        }
    }
    void tell(LogPriority, const QString& text, const QString& reason) override {
        told << text + QStringLiteral(" / ") + reason;
    }
    void note(const QString& line) override { notes << line; }
    void logLine(LogPriority, const QString& text) override { logLines << text; }
    void serverStarted() override { ++serverStarts; }
    void reloadEnded(std::exception_ptr error) override { reloads.push_back(error); }
    void startupOver() override { ++startupsOver; }

    bool showsList = true;
    QStringList told, log, notes, logLines, list;
    int highlight = -1;
    int listsShown = 0;
    int serverStarts = 0;
    int startupsOver = 0;
    std::vector<std::exception_ptr> reloads;
};

QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentErrorMessage();
    }
}

class EngineEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        std::string error;
        port_ = processTerminalPort(&error);
        ASSERT_NE(port_, 0) << error;
        server_ = TestServer::required();
        db_ = std::make_unique<TestDatabase>(server_, QStringLiteral("engine_e2e"));
        db_->loadDemoCatalogue();
        writeSettings(server_, db_->name(), port_);
        dm_ = std::make_unique<TDM1>(QCoreApplication::applicationDirPath() +
                                     QStringLiteral("/arquivo.ini"));
        DM1 = dm_.get();
    }
    void TearDown() override {
        core_.reset();
        DM1 = nullptr;
        dm_.reset();
        db_.reset();
        QFile::remove(passwordFilePath());
    }

    // The window's start-up, step by step.
    void startHoldingThread() {
        core_ = std::make_unique<ConsoleCore>(*dm_, face_);
        core_->startTimers();
        ASSERT_TRUE(core_->connectHoldingThread()) << face_.told.join(u'\n').toStdString();
        core_->initialize();
        core_->startServer();
        core_->startListRefresh();
        core_->firstLoad();
    }

    QStringList scan(const char* barcode) {
        Termsim terminal(port_, {QStringLiteral("scan"), QString::fromLatin1(barcode),
                                 QStringLiteral("--timeout"), QStringLiteral("30")});
        if (!terminal.waitForSuccess(kWaitMs)) return {terminal.errors()};
        return terminal.lines();
    }

    // Runs `reload` and waits for its one outcome; the count of `done` calls.
    int reloadAndWait(std::exception_ptr* outcome) {
        int calls = 0;
        const std::size_t before = face_.reloads.size();
        core_->reload([&](std::exception_ptr error) {
            ++calls;
            *outcome = error;
        });
        EXPECT_TRUE(pumpUntil([&] { return face_.reloads.size() > before; }, kWaitMs));
        pumpUntil([] { return false; }, 50);  // nothing more comes
        EXPECT_EQ(face_.reloads.size(), before + 1) << "the face is told once";
        return calls;
    }

    int port_ = 0;
    TestServer server_;
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<TDM1> dm_;
    RecordingFace face_;
    std::unique_ptr<ConsoleCore> core_;
};

// Start-up, a scan, the terminal list, a reload and a failed one, through
// the engine alone.
TEST_F(EngineEndToEndTest, StartsAnswersListsAndReloadsWithoutAWidget) {
    startHoldingThread();
    if (HasFatalFailure()) return;
    EXPECT_EQ(face_.told, QStringList{}) << "no box";
    ASSERT_EQ(face_.notes.size(), 1);
    EXPECT_TRUE(face_.notes[0].startsWith(QStringLiteral("DLL Version: "))) << face_.notes[0].toStdString();
    EXPECT_EQ(face_.serverStarts, 1);
    EXPECT_TRUE(face_.log.contains(kServerStarted));
    EXPECT_TRUE(core_->isServing());
    EXPECT_EQ(core_->service().SockSelecionado(), -1) << "the start-up is over";
    ASSERT_EQ(face_.reloads.size(), 1u);
    EXPECT_FALSE(face_.reloads[0]) << "the first load completed";

    const QStringList lines = scan(kCoffee);
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("R$18.9"));
    EXPECT_TRUE(pumpUntil([&] { return face_.log.contains(QStringLiteral("#") + kCoffee); }, kWaitMs));

    // The 3 s list, with a terminal connected and kept alive.
    Termsim terminal(port_, kListen);
    ASSERT_TRUE(pumpUntil([&] { return face_.list.size() == 1; }, kWaitMs))
        << terminal.errors().toStdString();
    EXPECT_TRUE(face_.list[0].startsWith(QStringLiteral("127.0.0.1:"))) << face_.list[0].toStdString();
    EXPECT_EQ(face_.highlight, 0);
    EXPECT_EQ(core_->service().SockSelecionado(), core_->service().listedSockets().at(0));
    EXPECT_TRUE(terminal.waitForLine(QStringLiteral("alive"), kWaitMs));

    // A reload: its one outcome to the caller, then to the face.
    db_->query("update produto set preco = 19.90 where codproduto = (select codproduto from "
               "codigobarra where codigobarra = '7896005000373')");
    std::exception_ptr outcome = std::make_exception_ptr(0);
    EXPECT_EQ(reloadAndWait(&outcome), 1);
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(face_.reloads.back());
    EXPECT_EQ(scan(kCoffee).value(1), QStringLiteral("R$19.9"));

    // A failed reload: its error once, and the last good list answers on.
    db_->query("alter table produto rename to produto_fora");
    EXPECT_EQ(reloadAndWait(&outcome), 1);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(messageOf(outcome), QStringLiteral("relation \"produto\" does not exist"));
    ASSERT_TRUE(face_.reloads.back());
    EXPECT_EQ(scan(kCoffee).value(1), QStringLiteral("R$19.9"));
    db_->query("alter table produto_fora rename to produto");
}

// The start that never holds the thread, for a face that shows no terminal
// list: it gets no entry, yet the terminals are listed, kept alive and
// selectable.
TEST_F(EngineEndToEndTest, TheStartThatWaitsForTheDatabaseServesAFaceWithoutAList) {
    face_.showsList = false;
    core_ = std::make_unique<ConsoleCore>(*dm_, face_);
    core_->startWaitingForDatabase();
    ASSERT_TRUE(pumpUntil([&] { return face_.startupsOver == 1; }, kWaitMs))
        << face_.logLines.join(u'\n').toStdString() << face_.told.join(u'\n').toStdString();
    EXPECT_TRUE(core_->serverRunning());
    ASSERT_EQ(face_.reloads.size(), 1u);
    EXPECT_FALSE(face_.reloads[0]);
    EXPECT_EQ(scan(kCoffee).value(1), QStringLiteral("R$18.9"));

    Termsim terminal(port_, kListen);
    ASSERT_TRUE(pumpUntil([&] { return core_->service().listedSockets().size() == 1; }, kWaitMs))
        << terminal.errors().toStdString();
    EXPECT_TRUE(terminal.waitForLine(QStringLiteral("alive"), kWaitMs));
    EXPECT_GE(face_.listsShown, 1);
    EXPECT_TRUE(face_.list.isEmpty()) << "no entry made for a face that shows none";
    EXPECT_EQ(face_.highlight, 0);
    EXPECT_EQ(core_->service().SockSelecionado(), core_->service().listedSockets().at(0));

    core_->stop();
    EXPECT_TRUE(core_->stopped());
}

}  // namespace
}  // namespace tivalo::e2e
