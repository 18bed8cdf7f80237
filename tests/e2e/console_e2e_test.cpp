// End to end through the real pieces: the console's window (offscreen) on
// the private PostgreSQL with the demo catalogue, the real terminal library
// listening on loopback, and simulated terminals (termsim) as subprocesses.
//
// The terminal library reads arquivo.ini beside the running executable and
// starts its server once per process, so the database, the port and the
// settings file are made once per process and shared by its tests.
#include <gtest/gtest.h>
#include <locale.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <optional>
#include <stdexcept>

#include "catalogue/uDM1.h"
#include "console/box_presenter.h"
#include "console/tshape.h"
#include "console/uPrincipal.h"
#include "e2e_support.h"
#include "held_port.h"

namespace tivalo::e2e {
namespace {

// Every wait ends as soon as its condition holds; the bound only has to be
// far above the 3 s terminal-list refresh on a slow, busy machine.
constexpr int kWaitMs = 60000;

// A listening terminal outlives any test (its destructor ends it) and still
// stops by itself.
const QStringList kListen = {QStringLiteral("listen"), QStringLiteral("--seconds"),
                             QStringLiteral("300")};

// Records the boxes instead of opening them, so no test waits on an operator.
class RecordingPresenter : public BoxPresenter {
public:
    void showMessage(QWidget*, const QString& text, const QString&) override { messages << text; }
    void showError(QWidget*, const QString& text, const QString&) override { errors << text; }
    QStringList messages, errors;
};

// What one test process sets up once, on its first test; the database is
// dropped when all the tests have run (libpq cannot run from exit handlers).
struct Setting {
    TestServer server;
    std::unique_ptr<TestDatabase> database;
    // The terminal server's port, held from before the server binds it until
    // the process ends, so no other program takes it meanwhile.
    std::unique_ptr<test::HeldPort> heldPort;
    int port = 0;
    QString settingsPath;
};

std::optional<Setting>& made() {
    static std::optional<Setting> s;
    return s;
}

class DropDatabase : public ::testing::Environment {
public:
    void TearDown() override {
        made().reset();
        QFile::remove(passwordFilePath());
    }
};
[[maybe_unused]] ::testing::Environment* const dropDatabase =
    ::testing::AddGlobalTestEnvironment(new DropDatabase);

// The process's setting, or the reason there is none.
const Setting* setting(QString* error) {
    static QString failure;
    if (!made() && failure.isEmpty()) {
        try {
            Setting s;
            s.server = TestServer::required();
            s.database = std::make_unique<TestDatabase>(s.server, QStringLiteral("service_e2e"));
            s.database->loadDemoCatalogue();
            s.heldPort = std::make_unique<test::HeldPort>(test::HeldPort::For::kListener);
            if (s.heldPort->port() == 0) throw std::runtime_error(s.heldPort->error());
            s.port = s.heldPort->port();
            s.settingsPath = writeSettings(s.server, s.database->name(), s.port);
            made() = std::move(s);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    *error = failure;
    return made() ? &*made() : nullptr;
}

QApplication& application() {
    static int argc = 1;
    static char name[] = "service_e2e_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class ConsoleEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        QString error;
        const Setting* s = setting(&error);
        ASSERT_TRUE(s) << error.toStdString();
        port_ = s->port;
        dm_ = std::make_unique<TDM1>(s->settingsPath);
        DM1 = dm_.get();
        window_ = std::make_unique<TFPrincipal>(*dm_, presenter_, [] { return false; });
        ASSERT_FALSE(window_->connectionFailed()) << presenter_.messages.join(u'\n').toStdString();
        window_->show();
        ASSERT_TRUE(presenter_.messages.isEmpty()) << presenter_.messages.join(u'\n').toStdString();
    }

    void TearDown() override {
        EXPECT_TRUE(presenter_.errors.isEmpty()) << presenter_.errors.join(u'\n').toStdString();
        window_.reset();
        DM1 = nullptr;
        dm_.reset();
    }

    template <class T>
    T* control(const char* name) const {
        T* c = window_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QStringList terminalEntries() const {
        QStringList entries;
        auto* list = control<QListWidget>("ListBConec");
        for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
        return entries;
    }
    QStringList log() const {
        const QAbstractItemModel& memo = *control<QListView>("MemoRecv")->model();
        QStringList lines;
        for (int row = 0; row < memo.rowCount(); ++row)
            lines << memo.index(row, 0).data().toString();
        return lines;
    }
    // Runs the event loop until the terminal list holds `count` entries.
    bool waitForTerminals(int count) {
        return pumpUntil([&] { return terminalEntries().size() == count; }, kWaitMs);
    }
    // Runs the event loop until `terminal` is in TabConec: the refresh that
    // stores it sends it a keep-alive, which it prints as "alive".
    bool waitUntilListed(Termsim& terminal) {
        return terminal.waitForLine(QStringLiteral("alive"), kWaitMs);
    }
    QTimer* pollTimer() const { return control<QTimer>("Timer2"); }
    QSocketNotifier* queueWatch() const { return control<QSocketNotifier>("terminalQueues"); }
    QColor shape7() const { return control<TShape>("Shape7")->brushColor(); }

    RecordingPresenter presenter_;
    std::unique_ptr<TDM1> dm_;
    std::unique_ptr<TFPrincipal> window_;
    int port_ = 0;
};

// ctest runs this test under both locales of the table (LC_ALL), each with
// the price line of the coffee's unit row (18.90): the locale's separator.
TEST_F(ConsoleEndToEndTest, ScanIsAnsweredWithTheLinesOfTheDemoCatalogue) {
    const struct {
        const char* lcAll;
        const char* price;
    } locales[] = {{"pt_BR.UTF-8", "R$18,9"}, {"C", "R$18.9"}};
    const QByteArray lcAll = qgetenv("LC_ALL");
    QString price;
    for (const auto& l : locales)
        if (lcAll == l.lcAll) price = QString::fromLatin1(l.price);
    ASSERT_FALSE(price.isEmpty()) << "LC_ALL=" << lcAll.toStdString()
                                  << " is none of this test's locales (pt_BR.UTF-8, C)";
    // A locale the C library lacks would test nothing of it.
    const locale_t installed = ::newlocale(LC_ALL_MASK, lcAll.constData(), locale_t{});
    ASSERT_NE(installed, locale_t{})
        << "the locale " << lcAll.toStdString() << " is not installed (scripts/setup generates it)";
    ::freelocale(installed);
    // The coffee's unit barcode and its box barcode (one product, two rows;
    // the demo's flag is true, so the box answers with descricaocp1, whose
    // first 20 characters are the same, and its price precocp1, ten packs),
    // then a barcode the catalogue lacks.
    Termsim scan(port_, {QStringLiteral("scan"), QStringLiteral("7896005000373"),
                         QStringLiteral("17896005000370"), QStringLiteral("0000000000000"),
                         QStringLiteral("--timeout"), QStringLiteral("60")});
    ASSERT_TRUE(scan.waitForSuccess(kWaitMs)) << scan.errors().toStdString();
    EXPECT_EQ(scan.lines(),
              (QStringList{QString::fromUtf8("CAFé TORRADO MOíDO E"), price,
                           QString::fromUtf8("CAFé TORRADO MOíDO E"), QStringLiteral("R$189"),
                           QStringLiteral("PRODUTO"), QStringLiteral("NAO LOCALIZADO")}));
    const QStringList lines = log();
    EXPECT_TRUE(lines.contains(QStringLiteral("#7896005000373")));
    EXPECT_TRUE(lines.contains(QStringLiteral("#17896005000370")));
    EXPECT_TRUE(lines.contains(QStringLiteral("#0000000000000")));
    EXPECT_EQ(dm_->QProduto().currentRow(), 0);  // nothing matched last: the first row
}

TEST_F(ConsoleEndToEndTest, TwoTerminalsAreListedAndKeptAlive) {
    Termsim first(port_, kListen);
    Termsim second(port_, kListen);
    ASSERT_TRUE(waitForTerminals(2)) << terminalEntries().join(u' ').toStdString();
    for (const QString& entry : terminalEntries())
        EXPECT_TRUE(entry.startsWith(QStringLiteral("127.0.0.1:"))) << entry.toStdString();
    EXPECT_TRUE(first.waitForLine(QStringLiteral("alive"), kWaitMs));
    EXPECT_TRUE(second.waitForLine(QStringLiteral("alive"), kWaitMs));
    // The first entry is highlighted and is the selected terminal.
    EXPECT_EQ(control<QListWidget>("ListBConec")->currentRow(), 0);
    EXPECT_EQ(terminalEntries().value(0),
              QStringLiteral("127.0.0.1:%1").arg(window_->service().SockSelecionado()));
    // Still listed, and kept alive again, after the next refreshes.
    EXPECT_TRUE(first.waitForLine(QStringLiteral("alive"), kWaitMs));
    ASSERT_TRUE(pumpUntil([&] { return first.count(QStringLiteral("alive")) >= 2; }, kWaitMs));
    EXPECT_EQ(terminalEntries().size(), 2);
}

TEST_F(ConsoleEndToEndTest, InstantTextReachesTheTerminal) {
    Termsim terminal(port_, kListen);
    ASSERT_TRUE(waitUntilListed(terminal)) << terminal.errors().toStdString();
    control<QLineEdit>("EdtLine1")->setText(QString::fromUtf8("Promoção"));
    control<QLineEdit>("EdtLine2")->setText(QStringLiteral("Leve 3"));
    control<QLineEdit>("EdtTimeEx")->setText(QStringLiteral("65537"));  // low 16 bits: 1
    control<QPushButton>("BtnMsgSend")->click();
    EXPECT_TRUE(terminal.waitForLine(QString::fromUtf8("display Promoção|Leve 3|1"), kWaitMs))
        << terminal.lines().join(u'\n').toStdString();
}

TEST_F(ConsoleEndToEndTest, ConfigurationIsWrittenToAndReadFromTheTerminal) {
    Termsim terminal(port_, kListen);
    ASSERT_TRUE(waitUntilListed(terminal)) << terminal.errors().toStdString();
    ASSERT_EQ(terminalEntries().size(), 1);  // so it is the selected terminal
    ASSERT_GT(window_->service().SockSelecionado(), 0);

    const char* const boxes[] = {"Edit16", "Edit17", "Edit18", "Edit19",
                                 "Edit20", "Edit22", "Edit23", "Edit21"};
    const QStringList values = {QStringLiteral("10.0.0.9"),      QStringLiteral("10.0.0.50"),
                                QStringLiteral("255.255.255.0"), QStringLiteral("Bem-vindo"),
                                QStringLiteral("Consulte"),      QString::fromUtf8("o preço"),
                                QStringLiteral("aqui"),          QStringLiteral("45")};
    for (int i = 0; i < 8; ++i) control<QLineEdit>(boxes[i])->setText(values[i]);  // typed
    control<QPushButton>("BtnSendCfg")->click();
    EXPECT_TRUE(terminal.waitForLine(QStringLiteral("config-write ") + values.join(u'|'), kWaitMs))
        << terminal.lines().join(u'\n').toStdString();
    EXPECT_EQ(shape7(), QColor(Qt::green));  // a write leaves the circle as it was

    for (const char* box : boxes) control<QLineEdit>(box)->clear();
    control<QPushButton>("BtnGetCfg")->click();
    EXPECT_EQ(shape7(), QColor(Qt::yellow));
    EXPECT_TRUE(terminal.waitForLine(QStringLiteral("config-request"), kWaitMs));
    ASSERT_TRUE(pumpUntil([&] { return shape7() == QColor(Qt::green); }, kWaitMs));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(control<QLineEdit>(boxes[i])->text(), values[i]) << boxes[i];
}

TEST_F(ConsoleEndToEndTest, CardAndResponseCodesAreLogged) {
    // The poll waits until the library holds every code, so the pair 390, 5
    // is taken in one tick whatever the timing: neither Timer2 nor the
    // library's descriptor runs it meanwhile.
    pollTimer()->stop();
    queueWatch()->setEnabled(false);
    Termsim card(port_, {QStringLiteral("card"), QStringLiteral("1"), QStringLiteral("123")});
    ASSERT_TRUE(card.waitForSuccess(kWaitMs)) << card.errors().toStdString();
    Termsim responses(port_, {QStringLiteral("response"), QStringLiteral("390"),
                              QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("7")});
    ASSERT_TRUE(responses.waitForSuccess(kWaitMs)) << responses.errors().toStdString();
    pollTimer()->start();
    queueWatch()->setEnabled(true);

    const QStringList expected = {QStringLiteral("#bonus?1123"),
                                  QStringLiteral("Response: 0186/05"),
                                  QStringLiteral("Response: 0007")};
    auto logged = [&] {
        QStringList lines;
        for (const QString& line : log())
            if (line.startsWith(u'#') || line.startsWith(QStringLiteral("Response: ")))
                lines << line;
        return lines;
    };
    EXPECT_TRUE(pumpUntil([&] { return logged().size() >= expected.size(); }, kWaitMs));
    EXPECT_EQ(logged(), expected);
}

// The library's descriptor runs the poll tick: with Timer2 stopped, a scan
// is answered all the same, by the tick that the notifier on tc_eventfd
// runs as soon as the barcode is queued.
TEST_F(ConsoleEndToEndTest, AScanIsAnsweredThroughTheLibrarysDescriptorAlone) {
    ASSERT_GE(tc_eventfd(), 0);
    EXPECT_EQ(queueWatch()->socket(), tc_eventfd());
    EXPECT_TRUE(queueWatch()->isEnabled());
    pollTimer()->stop();
    Termsim scan(port_, {QStringLiteral("scan"), QStringLiteral("7896005000373"),
                         QStringLiteral("--timeout"), QStringLiteral("60")});
    ASSERT_TRUE(scan.waitForSuccess(kWaitMs)) << scan.errors().toStdString();
    const QStringList lines = scan.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8("CAFé TORRADO MOíDO E"));
    EXPECT_TRUE(log().contains(QStringLiteral("#7896005000373")));
    EXPECT_FALSE(pollTimer()->isActive()) << "only the descriptor ran the tick";
}

// A terminal that goes away leaves the list at the next refresh; the one
// that stays is still listed and kept alive.
TEST_F(ConsoleEndToEndTest, ATerminalThatDisconnectsLeavesTheListAtTheNextRefresh) {
    std::optional<Termsim> leaving(std::in_place, port_, kListen);
    ASSERT_TRUE(waitUntilListed(*leaving)) << leaving->errors().toStdString();
    ASSERT_EQ(terminalEntries().size(), 1);
    const QString leavingEntry = terminalEntries()[0];
    Termsim staying(port_, kListen);
    ASSERT_TRUE(waitUntilListed(staying)) << staying.errors().toStdString();
    ASSERT_EQ(terminalEntries().size(), 2);
    QStringList others = terminalEntries();
    others.removeAll(leavingEntry);
    ASSERT_EQ(others.size(), 1) << terminalEntries().join(u' ').toStdString();
    const QString stayingEntry = others[0];

    leaving.reset();  // killed: its connection closes
    EXPECT_TRUE(waitForTerminals(1)) << terminalEntries().join(u' ').toStdString();
    EXPECT_EQ(terminalEntries(), QStringList{stayingEntry});
    const int alive = staying.count(QStringLiteral("alive"));
    EXPECT_TRUE(pumpUntil([&] { return staying.count(QStringLiteral("alive")) > alive; }, kWaitMs));
    EXPECT_EQ(terminalEntries(), QStringList{stayingEntry});
}

// Closing with a settings file that cannot be written: the error box, the
// window stays open and running, the terminals are still answered; once the
// file can be written again the window closes.
TEST_F(ConsoleEndToEndTest, ClosingWithAnUnwritableSettingsFileKeepsTheWindowAnswering) {
    QString error;
    const QString path = setting(&error)->settingsPath;
    const QFile::Permissions permissions = QFile::permissions(path);
    // No write bit for anyone: the settings file refuses it, also to root.
    ASSERT_TRUE(
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    struct Restore {
        const QString& path;
        QFile::Permissions permissions;
        ~Restore() { QFile::setPermissions(path, permissions); }
    } restore{path, permissions};
    QSignalSpy ended(window_.get(), &TFPrincipal::closed);

    EXPECT_FALSE(window_->close());
    pumpUntil([&] { return !presenter_.errors.isEmpty(); }, kWaitMs);
    const QString unableToWrite =
        QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(path));
    EXPECT_EQ(presenter_.errors, QStringList{unableToWrite});
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(ended.count(), 0);

    Termsim scan(port_, {QStringLiteral("scan"), QStringLiteral("7896005000373"),
                         QStringLiteral("--timeout"), QStringLiteral("60")});
    ASSERT_TRUE(scan.waitForSuccess(kWaitMs)) << scan.errors().toStdString();
    const QStringList lines = scan.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8("CAFé TORRADO MOíDO E"));
    EXPECT_TRUE(lines[1] == QStringLiteral("R$18,9") || lines[1] == QStringLiteral("R$18.9"))
        << lines[1].toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("#7896005000373")));
    presenter_.errors.clear();

    ASSERT_TRUE(QFile::setPermissions(path, permissions));
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(presenter_.errors.isEmpty()) << presenter_.errors.join(u'\n').toStdString();
}

// The result of a termsim load run that ended with success: its one-line
// JSON object.
QJsonObject loadResult(Termsim& load) {
    const QStringList lines = load.lines();
    return lines.isEmpty() ? QJsonObject()
                           : QJsonDocument::fromJson(lines.last().toUtf8()).object();
}

// Every scan of the load run `load` (its result `result`) was answered with
// its own product's reply: at least `atLeast` sent, none lost, none wrong.
void everyScanAnsweredRight(Termsim& load, const QJsonObject& result, int atLeast) {
    ASSERT_TRUE(result.contains(QStringLiteral("wrong"))) << load.lines().join(u'\n').toStdString();
    EXPECT_GE(result[QStringLiteral("sent")].toInt(), atLeast);
    EXPECT_EQ(result[QStringLiteral("answered")].toInt(), result[QStringLiteral("sent")].toInt());
    EXPECT_EQ(result[QStringLiteral("lost")].toInt(), 0);
    EXPECT_EQ(result[QStringLiteral("wrong")].toInt(), 0);
}

// Loads of many terminals at once through the window, the library and
// termsim: every barcode of the demo catalogue, with the reply it gets when
// scanned alone, in a codes file for termsim load, which counts the replies
// that differ from it.
class ConsoleUnderLoadTest : public ConsoleEndToEndTest {
protected:
    void SetUp() override {
        ConsoleEndToEndTest::SetUp();
        if (HasFatalFailure()) return;
        QString error;
        const Setting* s = setting(&error);
        ASSERT_TRUE(s) << error.toStdString();
        const QStringList codes =
            QString::fromStdString(
                s->database
                    ->query("select string_agg(codigobarra, E'\\n' order by codigobarra) from "
                            "codigobarra where codigobarra <> ''")
                    .at(0)
                    .at(0)
                    .value_or(""))
                .split(u'\n');
        ASSERT_GE(codes.size(), 10);
        Termsim alone(port_, QStringList{QStringLiteral("scan"), QStringLiteral("--timeout"),
                                         QStringLiteral("60")} +
                                 codes);
        ASSERT_TRUE(alone.waitForSuccess(kWaitMs)) << alone.errors().toStdString();
        const QStringList replies = alone.lines();
        ASSERT_EQ(replies.size(), 2 * codes.size());
        QFile file(dir_.filePath(QStringLiteral("codes")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < codes.size(); ++i) {
            file.write(
                (codes[i] + u'\t' + replies[2 * i] + u'\t' + replies[2 * i + 1] + u'\n').toUtf8());
        }
        codesFile_ = file.fileName();
    }

    QStringList load(int terminals, const char* rate, const char* seconds) const {
        return {QStringLiteral("load"),
                QStringLiteral("--terminals"),
                QString::number(terminals),
                QStringLiteral("--rate"),
                QString::fromLatin1(rate),
                QStringLiteral("--seconds"),
                QString::fromLatin1(seconds),
                QStringLiteral("--codes"),
                codesFile_,
                QStringLiteral("--json")};
    }
    int barcodeLines() const {
        int n = 0;
        for (const QString& line : log())
            if (line.startsWith(u'#') && !line.startsWith(QStringLiteral("#bonus?"))) ++n;
        return n;
    }

    QTemporaryDir dir_;
    QString codesFile_;
};

// 200 terminals scanning twice a second: 400 scans a second, four times
// what one barcode a tick could answer.
TEST_F(ConsoleUnderLoadTest, EveryScanOfManyTerminalsIsAnsweredWithItsOwnProduct) {
    const int logged = barcodeLines();
    Termsim terminals(port_, load(200, "2", "5"));
    ASSERT_TRUE(terminals.waitForSuccess(kWaitMs)) << terminals.errors().toStdString();
    const QJsonObject result = loadResult(terminals);
    ASSERT_NO_FATAL_FAILURE(everyScanAnsweredRight(terminals, result, 1000));
    EXPECT_EQ(barcodeLines() - logged, result[QStringLiteral("sent")].toInt())
        << "one log line a scan";
}

// One terminal sending 150 barcodes a second beside 20 scanning once a
// second: the barcodes are taken in turn, so the 20 are never held behind
// the flooder's backlog (which would keep them waiting for seconds). How
// long a reply takes is the machine's (docs/benchmarks.md measures it);
// what it cannot change is that every scan of the 20 gets its own product's
// reply and the flooder is answered too. The turns themselves are followed
// reply by reply through the library and the tick in
// PollTickThroughTheLibraryTest.ATickAnswersAtMost256BarcodesTakenInTurn.
TEST_F(ConsoleUnderLoadTest, AFloodingTerminalHoldsNoOtherTerminalBack) {
    Termsim flooder(port_, load(1, "150", "5"));
    Termsim others(port_, load(20, "1", "5"));
    ASSERT_TRUE(others.waitForSuccess(kWaitMs)) << others.errors().toStdString();
    ASSERT_TRUE(flooder.waitForSuccess(kWaitMs)) << flooder.errors().toStdString();
    ASSERT_NO_FATAL_FAILURE(everyScanAnsweredRight(others, loadResult(others), 50));
    EXPECT_GT(loadResult(flooder)[QStringLiteral("answered")].toInt(), 0);
}

}  // namespace
}  // namespace tivalo::e2e
