// The operator's window attached to the running service, through the real
// pieces: a system bus of the test's own (with the package's policy), the
// buscapreco executable with --service copied into a folder of its own with
// its arquivo.ini and the real terminal library, on a database of its own
// made from the demo catalogue, termsim terminals, and the attached window
// offscreen in this process over a real ServiceLink. A second window is the
// program itself, started beside the settings file.
//
// Every child is started with fork and exec, never QProcess: the
// ThreadSanitizer pass runs this test. libdbus reads DBUS_SYSTEM_BUS_ADDRESS
// once per process, so the process has one bus, restarted on the same socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "common/qt/profile_file.h"
#include "console/attached_window.h"
#include "console/remote_product_model.h"
#include "console/service_link.h"
#include "console/tshape.h"
#include "held_port.h"
#include "private_bus.h"
#include "pump_until.h"
#include "recording_presenter.h"
#include "service/terminal_table.h"
#include "settings_file.h"
#include "test_database.h"

extern char** environ;

namespace tivalo::test {
namespace {

// Each wait ends as soon as its condition holds; the bound is far above the
// service's first load and its 3 s terminal-list refresh on a busy machine.
constexpr int kWaitMs = 60000;

// A plain product of the demo catalogue and its price reply in the C locale.
const char* const kCoffee = "7896005000373";
const QStringList kCoffeeReply{QStringLiteral("CAFé TORRADO MOíDO E"), QStringLiteral("R$18.9")};
const char* const kCheese = "7898980001048";  // Queijo minas, R$19.95
const char* const kPasta = "7894900503708";   // Macarrão espaguete, R$4.59

// A program started with fork and exec, its standard output and error each
// into a file of the test's folder; killed with SIGKILL by the destructor
// when it still runs. It dies with the test process too.
class Child {
public:
    Child(const QString& folder, const QString& name)
        : out_(folder + u'/' + name + QStringLiteral(".out")),
          err_(folder + u'/' + name + QStringLiteral(".err")) {}
    ~Child() { kill(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // `environment`: NAME=VALUE lines put over this process's environment;
    // a NAME alone removes it.
    bool start(const QString& program, const QStringList& arguments,
               const QStringList& environment = {}) {
        std::vector<QByteArray> args{QFile::encodeName(program)};
        for (const QString& a : arguments) args.push_back(a.toUtf8());
        std::vector<QByteArray> env;
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            const QByteArray name = entry.left(entry.indexOf('='));
            bool replaced = false;
            for (const QString& change : environment)
                replaced = replaced || change.section(u'=', 0, 0).toUtf8() == name;
            if (!replaced) env.push_back(entry);
        }
        for (const QString& change : environment)
            if (change.contains(u'=')) env.push_back(change.toUtf8());
        // Made before the fork: the child only calls what is safe there.
        std::vector<char*> argv, envp;
        for (QByteArray& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (QByteArray& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const QByteArray out = QFile::encodeName(out_), err = QFile::encodeName(err_);

        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int o = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o >= 0) ::dup2(o, STDOUT_FILENO);
            if (e >= 0) ::dup2(e, STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, STDIN_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return true;
    }

    pid_t pid() const { return pid_; }
    QString output() const { return read(out_); }
    QString errors() const { return read(err_); }
    QStringList lines() const {
        QStringList all = output().split(u'\n');
        all.removeLast();  // after the last line break: not a line yet
        return all;
    }
    bool printed(const QString& line, int timeoutMs = kWaitMs) const {
        return pumpUntil([&] { return lines().contains(line); }, timeoutMs);
    }

    // Runs the event loop until the program ends; its exit status, or
    // nullopt when it did not end normally within `timeoutMs`.
    std::optional<int> wait(int timeoutMs) {
        int status = 0;
        const bool ended = pumpUntil(
            [&] { return pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
        if (!ended) return std::nullopt;
        pid_ = -1;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
    }
    // Sends `signal` and waits for the end: 10 s at most, then SIGKILL.
    void kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        if (signal != SIGKILL && wait(10000)) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static QString read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString out_, err_;
    pid_t pid_ = -1;
};

class AttachedEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        QString missing;
        server_ = TestServer::fromEnvironment(&missing);
        ASSERT_TRUE(server_) << "the test PostgreSQL is not set: " << missing.toStdString()
                             << " (scripts/test starts one; scripts/pg start DIR writes DIR/env)";
        db_ = std::make_unique<TestDatabase>(*server_, QStringLiteral("attach_e2e"));
        db_->loadDemoCatalogue();

        ASSERT_TRUE(folder_.isValid());
        program_ = folder_.filePath(QStringLiteral("buscapreco"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TIVALO_BUSCAPRECO), program_));
        ASSERT_TRUE(
            QFile::setPermissions(program_, QFile::permissions(QStringLiteral(TIVALO_BUSCAPRECO))));
        ASSERT_NE(port_.port(), 0) << port_.error();
        writeSettingsFile(settingsPath(), consoleSections(*server_, db_->name(), port_.port()));

        const QString problem = bus_.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        bus_.useAsSystemBus();
    }
    void TearDown() override {
        window_.reset();
        for (auto& terminal : terminals_) terminal->kill(SIGKILL);
        service_.kill(SIGKILL);
        bus_.stop();
    }

    QString settingsPath() const { return folder_.filePath(QStringLiteral("arquivo.ini")); }
    QString bp(const QString& key) const {
        return ProfileFile(settingsPath()).readString(QStringLiteral("BP"), key, "<none>");
    }
    // The children speak English with a decimal point, whatever this
    // process's numbers are.
    static QStringList cLocale() {
        return {QStringLiteral("LANG"), QStringLiteral("LANGUAGE"), QStringLiteral("LC_NUMERIC"),
                QStringLiteral("LC_ALL=C")};
    }

    void startService() {
        QStringList env = cLocale();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "WATCHDOG_USEC"})
            env << QString::fromLatin1(name);
        ASSERT_TRUE(service_.start(program_, {QStringLiteral("--service")}, env));
        // On the bus once its first load has ended, its terminal server started.
        ASSERT_TRUE(serviceLogs(QStringLiteral("on the system bus as br.com.tivalo.BuscaPreco1")))
            << whatHappened();
        ASSERT_TRUE(serviceLog().contains(QStringLiteral("Servidor Iniciado Automaticamente")))
            << whatHappened();
    }
    QString serviceLog() const { return service_.errors(); }
    bool serviceLogs(const QString& text, int times = 1) const {
        return pumpUntil([&] { return serviceLog().count(text) >= times; }, kWaitMs);
    }

    // A terminal that stays connected and prints what it receives; its
    // socket, as the service's log names it.
    Child& listen(int* socket) {
        terminals_.push_back(std::make_unique<Child>(
            folder_.path(), QStringLiteral("listen-%1").arg(terminals_.size())));
        Child& terminal = *terminals_.back();
        const int before = connections().size();
        EXPECT_TRUE(terminal.start(QStringLiteral(TIVALO_TERMSIM),
                                   {"listen", "--host", "127.0.0.1", "--port",
                                    QString::number(port_.port()), "--seconds", "300"}));
        EXPECT_TRUE(pumpUntil([&] { return connections().size() > before; }, kWaitMs))
            << serviceLog().toStdString() << terminal.errors().toStdString();
        *socket = connections().value(before, -1);
        return terminal;
    }
    // The socket of each terminal connection the service logged, in order.
    QList<int> connections() const {
        static const QRegularExpression connected(
            QStringLiteral("terminal 127\\.0\\.0\\.1 connected \\(slot \\d+, socket (\\d+)\\)"));
        QList<int> sockets;
        for (auto m = connected.globalMatch(serviceLog()); m.hasNext();)
            sockets << m.next().captured(1).toInt();
        return sockets;
    }
    // termsim scan of `codes`: its lines, or nullopt when it failed. The
    // event loop runs meanwhile.
    std::optional<QStringList> scan(const QStringList& codes) {
        Child terminal(folder_.path(), QStringLiteral("scan"));
        if (!terminal.start(QStringLiteral(TIVALO_TERMSIM),
                            QStringList{"scan", "--host", "127.0.0.1", "--port",
                                        QString::number(port_.port()), "--timeout", "5"} +
                                codes))
            return std::nullopt;
        if (terminal.wait(20000) != 0) return std::nullopt;
        return terminal.lines();
    }

    void openWindow() {
        window_ = std::make_unique<AttachedWindow>(presenter_, std::make_unique<ServiceLink>(),
                                                   [] { return false; });
        window_->show();
    }
    template <class T>
    T* child(const char* name) const {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QStringList listed() const {
        QStringList out;
        auto* list = child<QListWidget>("ListBConec");
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    QColor circle() const { return child<TShape>("Shape7")->brushColor(); }
    QString box(const char* name) const { return child<QLineEdit>(name)->text(); }
    // The grid's row that holds `barcode` in a cell, -1 when none does
    // (pages not here yet are asked for and read once they come).
    int rowOf(const QString& barcode) const {
        RemoteProductModel& model = window_->products();
        for (int row = 0; row < model.rowCount(); ++row)
            for (int column = 0; column < model.columnCount(); ++column)
                if (model.index(row, column).data().toString() == barcode) return row;
        return -1;
    }
    std::size_t boxesShown() const { return presenter_.boxes.size(); }
    std::string whatHappened() const {
        QString text = QStringLiteral("service:\n") + serviceLog();
        for (const ShownBox& b : presenter_.boxes)
            text += QStringLiteral("box: %1 (%2)\n").arg(b.text, b.reason);
        return text.toStdString();
    }

    std::optional<TestServer> server_;
    std::unique_ptr<TestDatabase> db_;
    QTemporaryDir folder_;
    QString program_;
    HeldPort port_{HeldPort::For::kListener};
    PrivateBus bus_{
        QStringLiteral("<policy user=\"root\"><allow own=\"br.com.tivalo.BuscaPreco1\"/></policy>")};
    Child service_{folder_.path(), QStringLiteral("service")};
    std::vector<std::unique_ptr<Child>> terminals_;
    RecordingPresenter presenter_;
    std::unique_ptr<AttachedWindow> window_;
};

TEST_F(AttachedEndToEnd, TheWindowWorksTheRunningServiceAndOutlivesAnotherWindowAndTheBus) {
    ASSERT_NO_FATAL_FAILURE(startService());
    int first = -1, second = -1;
    Child& terminalA = listen(&first);
    Child& terminalB = listen(&second);
    ASSERT_TRUE(first > 0 && second > 0 && first != second) << whatHappened();
    const QStringList entries{terminalEntry(QStringLiteral("127.0.0.1"), first),
                              terminalEntry(QStringLiteral("127.0.0.1"), second)};

    // Attached, with the service's terminals as the service lists them.
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return window_->link().isAttached(); }, kWaitMs))
        << whatHappened();
    EXPECT_EQ(window_->statusText(), AttachedWindow::attachedText());
    ASSERT_TRUE(pumpUntil([&] { return listed() == entries; }, kWaitMs))
        << listed().join(u' ').toStdString() << "\n" << whatHappened();
    EXPECT_EQ(window_->selectedTerminal(), first);
    EXPECT_EQ(box("EdtLine1"), QStringLiteral("Oferta")) << "the service's instant text";
    EXPECT_TRUE(pumpUntil([&] { return window_->products().rowCount() > 0; }, kWaitMs));

    // The instant text, to every terminal, and into the service's settings.
    child<QLineEdit>("EdtLine1")->setText(QStringLiteral("Promoção"));
    child<QLineEdit>("EdtLine2")->setText(QStringLiteral("Leve 3"));
    child<QLineEdit>("EdtTimeEx")->setText(QStringLiteral("7"));
    child<QPushButton>("BtnMsgSend")->click();
    const QString display = QStringLiteral("display Promoção|Leve 3|7");
    EXPECT_TRUE(terminalA.printed(display)) << terminalA.output().toStdString();
    EXPECT_TRUE(terminalB.printed(display)) << terminalB.output().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return bp(QStringLiteral("line1")) == QStringLiteral("Promoção"); },
                          kWaitMs));
    EXPECT_EQ(bp(QStringLiteral("line2")), QStringLiteral("Leve 3"));
    EXPECT_EQ(bp(QStringLiteral("timeex")), QStringLiteral("7"));

    // "Receber" on the terminal clicked: yellow, then its configuration and
    // green; "Enviar" writes the changed box to that terminal alone.
    auto* list = child<QListWidget>("ListBConec");
    list->setCurrentRow(1);
    window_->ListBConecClick();
    ASSERT_EQ(window_->selectedTerminal(), second);
    child<QPushButton>("BtnGetCfg")->click();
    EXPECT_EQ(circle(), QColor(Qt::yellow));
    EXPECT_TRUE(terminalB.printed(QStringLiteral("config-request")))
        << terminalB.output().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return circle() == QColor(Qt::green); }, kWaitMs))
        << whatHappened();
    const struct {
        const char* edit;
        const char* text;
    } received[] = {{"Edit16", "127.0.0.1"},     {"Edit17", "127.0.0.1"}, {"Edit18", "255.255.255.0"},
                    {"Edit19", "TIVALO"},        {"Edit20", "BUSCA PRECO"}, {"Edit22", ""},
                    {"Edit23", ""},              {"Edit21", "5"}};
    for (const auto& r : received) EXPECT_EQ(box(r.edit), QString::fromLatin1(r.text)) << r.edit;
    child<QLineEdit>("Edit19")->setText(QStringLiteral("LOJA 2"));
    child<QPushButton>("BtnSendCfg")->click();
    EXPECT_TRUE(terminalB.printed(
        QStringLiteral("config-write 127.0.0.1|127.0.0.1|255.255.255.0|LOJA 2|BUSCA PRECO|||5")))
        << terminalB.output().toStdString();
    EXPECT_FALSE(terminalA.lines().contains(QStringLiteral("config-request")));

    // A scan: the product's lines, and the grid on its row.
    auto* grid = child<QTableView>("dgListaProduto");
    const auto followsScanOf = [&](const char* barcode, const QString& price) {
        const std::optional<QStringList> reply = scan({QString::fromLatin1(barcode)});
        ASSERT_TRUE(reply) << whatHappened();
        EXPECT_EQ(reply->value(1), price) << reply->join(u'|').toStdString();
        int row = -1;
        ASSERT_TRUE(pumpUntil([&] { return (row = rowOf(QString::fromLatin1(barcode))) >= 0; },
                              kWaitMs));
        EXPECT_TRUE(pumpUntil([&] { return grid->currentIndex().row() == row; }, kWaitMs))
            << grid->currentIndex().row() << " for " << row << " (" << barcode << ")";
        EXPECT_EQ(window_->products().indicatedRow(), row);
    };
    followsScanOf(kCheese, QStringLiteral("R$19.95"));

    // "Atualizar": its outcome, then the database refusing, then mended.
    auto* reload = child<QPushButton>("BitBtn1");
    const auto reloadAndWait = [&] {
        const std::size_t before = boxesShown();
        reload->click();
        EXPECT_TRUE(pumpUntil([&] { return boxesShown() > before && reload->isEnabled(); },
                              kWaitMs))
            << whatHappened();
        pumpFor(300);  // anything more the reload would bring
        return std::vector<ShownBox>(presenter_.boxes.begin() + before, presenter_.boxes.end());
    };
    std::vector<ShownBox> shown = reloadAndWait();
    ASSERT_EQ(shown.size(), 1u) << whatHappened();
    EXPECT_EQ(shown[0].kind, ShownBox::Message);
    EXPECT_EQ(shown[0].text, QStringLiteral("Lista de Produtos Atualizada"));

    db_->query("alter table produto rename to produto_away");
    shown = reloadAndWait();
    ASSERT_EQ(shown.size(), 1u) << "one box for one failed reload\n" << whatHappened();
    EXPECT_EQ(shown[0].kind, ShownBox::Error);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("produto"))) << whatHappened();
    // Explained as the window over the engine explains it: the list the
    // terminals are answered from is the last reload's.
    EXPECT_TRUE(shown[0].reason.startsWith(
        QStringLiteral("The terminals are still answered from the product list loaded at ")))
        << whatHappened();
    EXPECT_EQ(scan({QString::fromLatin1(kCoffee)}), kCoffeeReply) << "the last list answers";

    db_->query("alter table produto_away rename to produto");
    shown = reloadAndWait();
    ASSERT_EQ(shown.size(), 1u) << whatHappened();
    EXPECT_EQ(shown[0].text, QStringLiteral("Lista de Produtos Atualizada"));

    // A second window, the program itself beside the settings file: it
    // finds the service and attaches; killed, it takes nothing with it.
    const QString attach = QStringLiteral("bus: Attach from ");
    const int attaches = static_cast<int>(serviceLog().count(attach));
    {
        Child other(folder_.path(), QStringLiteral("window"));
        QStringList env = cLocale();
        env << QStringLiteral("QT_QPA_PLATFORM=offscreen");
        ASSERT_TRUE(other.start(program_, {}, env));
        EXPECT_TRUE(serviceLogs(attach, attaches + 1))
            << other.errors().toStdString() << whatHappened();
        other.kill(SIGKILL);
    }
    ASSERT_TRUE(window_->link().isAttached());
    followsScanOf(kPasta, QStringLiteral("R$4.59"));
    child<QLineEdit>("EdtLine2")->setText(QStringLiteral("Depois"));
    child<QPushButton>("BtnMsgSend")->click();
    EXPECT_TRUE(terminalA.printed(QStringLiteral("display Promoção|Depois|7")))
        << terminalA.output().toStdString();

    // The bus restarted: the window says the service is away, and attaches
    // again once the service has its name back.
    bus_.stop();
    ASSERT_TRUE(pumpUntil([&] { return !window_->link().isAttached(); }, kWaitMs));
    EXPECT_EQ(window_->statusText(), AttachedWindow::goneText());
    EXPECT_FALSE(child<QPushButton>("BtnMsgSend")->isEnabled());
    ASSERT_EQ(bus_.start(), QString());
    ASSERT_TRUE(pumpUntil([&] { return window_->link().isAttached(); }, kWaitMs))
        << whatHappened();
    EXPECT_EQ(window_->statusText(), AttachedWindow::attachedText());
    EXPECT_TRUE(pumpUntil([&] { return listed() == entries; }, kWaitMs))
        << listed().join(u' ').toStdString();
    EXPECT_EQ(window_->selectedTerminal(), second) << "its own selection, kept";
    EXPECT_TRUE(child<QPushButton>("BtnMsgSend")->isEnabled());
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("the system bus went away")));
    child<QPushButton>("BtnGetCfg")->click();
    EXPECT_TRUE(pumpUntil([&] { return terminalB.lines().count(QStringLiteral("config-request")) == 2; }, kWaitMs))
        << terminalB.output().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return circle() == QColor(Qt::green); }, kWaitMs));
    EXPECT_EQ(box("Edit19"), QStringLiteral("LOJA 2")) << "the configuration it was given";

    // Only the boxes the steps asked for, and the service's leaving.
    QStringList errors;
    for (const ShownBox& b : presenter_.boxes)
        if (b.kind == ShownBox::Error) errors << b.text;
    EXPECT_EQ(errors.size(), 1) << whatHappened();
    EXPECT_EQ(presenter_.messages().count(AttachedWindow::goneBoxText().shown), 1)
        << whatHappened();

    ::kill(service_.pid(), SIGTERM);
    EXPECT_EQ(service_.wait(20000), 0) << whatHappened();
}

}  // namespace
}  // namespace tivalo::test
