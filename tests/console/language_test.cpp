// The operator's language: the real window offscreen, with the catalogues
// installed as the program installs them, run once under LANG=pt_BR.UTF-8
// and once under C (two ctest entries). What the program adds to the
// boxes and the splash reads in the locale's language; the system's own
// texts (the boxes' texts, the captions, the log's prefixes) and the
// program's log are byte for byte the same in both.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>

#include "common/qt/log_output.h"
#include "console/instance_lock.h"
#include "console/operator_texts.h"
#include "console/program.h"
#include "console/startup_splash.h"
#include "console/translations.h"
#include "engine/server_start.h"
#include "console_fixture.h"
#include "fake_termlink.h"
#include "held_port.h"
#include "pump_until.h"
#include "settings_file.h"
#include "stderr_capture.h"

namespace tivalo::test {
namespace {

// The catalogues, installed once the tests' QApplication exists.
class Translated : public ::testing::Environment {
public:
    void SetUp() override { installed = installTranslations(); }
    static inline QStringList installed;
};
const auto* const kTranslated = ::testing::AddGlobalTestEnvironment(new Translated);

bool portuguese() { return QLocale::system().name() == QLatin1String("pt_BR"); }

// The text the locale asks for.
QString inLocale(const char* english, const char* portuguese_) {
    return QString::fromUtf8(portuguese() ? portuguese_ : english);
}

TEST(LanguageTest, TheLocaleChoosesTheCatalogues) {
    const QString locale = QLocale::system().name();
    ASSERT_TRUE(locale == QLatin1String("pt_BR") || locale == QLatin1String("C"))
        << "run under LANG=pt_BR.UTF-8 or C, not " << locale.toStdString();
    EXPECT_EQ(Translated::installed,
              portuguese() ? QStringList({"buscapreco", "qtbase"}) : QStringList())
        << Translated::installed.join(' ').toStdString();
    // Qt's own texts, from Qt's catalogue.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
              inLocale("Cancel", "Cancelar"));
    EXPECT_TRUE(usageText().startsWith(inLocale("Usage: buscapreco ", "Uso: buscapreco ")))
        << usageText().toStdString();
}

using LanguageWindowTest = ConsoleTest;

// The database refuses: the box's text is the system's own; its reason is
// libpq's words, then what it means and what to check, in the locale's
// language; the splash said where it connected, in that language too. The
// log holds the English reason alone.
TEST_F(LanguageWindowTest, ARefusedDatabaseIsExplainedInTheLocalesLanguage) {
    const HeldPort closed;
    ASSERT_NE(closed.port(), 0) << closed.error();
    writeSettingsFile(settingsPath(),
                      {{"dadosbanco", {{"porta", QString::number(closed.port())}}}});
    StartupSplash splash(applicationTitle());
    StderrCapture log;
    TFPrincipal& window = createWindowWith(splash);
    ASSERT_TRUE(window.connectionFailed());
    window.showPendingBoxes();
    const QString logged = QString::fromUtf8(log.take());

    EXPECT_EQ(splash.message(), inLocale("Connecting to the database 127.0.0.1:%1…",
                                         "Conectando ao banco de dados 127.0.0.1:%1…")
                                    .arg(closed.port()));
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].text.toUtf8(),
              QByteArray("N\xc3\xa3o foi poss\xc3\xadvel estabelecer conex\xc3\xa3o com o Banco de "
                         "dados!"));
    const QString reason = presenter_.boxes[0].reason;
    const QString where = inLocale("database %1 on 127.0.0.1 port %2 as %3: ",
                                   "banco de dados %1 em 127.0.0.1, porta %2, usuário %3: ")
                              .arg(QStringLiteral("tivalo"))
                              .arg(closed.port())
                              .arg(QStringLiteral("postgres"));
    EXPECT_TRUE(reason.startsWith(where)) << reason.toStdString();
    EXPECT_TRUE(reason.contains(inLocale(
        "\n\nThe console does not open, and the terminals get no price until it starts with "
        "the database.\nCheck that the database server at 127.0.0.1, port ",
        "\n\nO console não será aberto, e os terminais ficam sem consulta de preço até que ele "
        "inicie conectado ao banco de dados.\nVerifique se o servidor do banco de dados em "
        "127.0.0.1, porta ")))
        << reason.toStdString();
    EXPECT_TRUE(reason.contains(inLocale("the password file", "arquivo de senhas")))
        << reason.toStdString();

    // The log: the box's own text and the English reason, nothing more.
    EXPECT_TRUE(logged.contains(QString::fromUtf8(TDM1::kConnectFailedMessage))) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("reason: database %1 on 127.0.0.1 port %2 as %3: ")
                                    .arg(QStringLiteral("tivalo"))
                                    .arg(closed.port())
                                    .arg(QStringLiteral("postgres"))))
        << logged.toStdString();
    for (const char* ours : {"terminals", "terminais", "Check", "Verifique"})
        EXPECT_FALSE(logged.contains(QLatin1String(ours))) << ours << "\n" << logged.toStdString();
}

// A server that does not start: "Falha ao Iniciar Servidor" as ever, the
// library's words, then what it means and "Iniciar" in the locale's
// sentence. The window's own texts are the same in every locale.
TEST_F(LanguageWindowTest, AFailedServerStartIsExplainedAndTheWindowsTextsStay) {
    fake_termlink::state().startResults = {0};
    fake_termlink::state().lastError = "cannot listen on 0.0.0.0:6150: Address already in use";
    createWindow();
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].text.toUtf8(), QByteArray("Falha ao Iniciar Servidor"));
    EXPECT_EQ(presenter_.boxes[0].reason,
              QStringLiteral("termlink: cannot listen on 0.0.0.0:6150: Address already in use\n\n") +
                  inLocale("No terminal can reach the console, so none gets a price, until the "
                           "terminal server starts.\nCheck that no other program uses the "
                           "terminals' address and port ([termlink] in arquivo.ini), then choose "
                           "\"Iniciar\" in the menu.",
                           "Nenhum terminal consegue se comunicar com o console, e por isso nenhum "
                           "recebe preço, até que o servidor dos terminais seja iniciado.\n"
                           "Verifique se nenhum outro programa está usando o endereço e a porta "
                           "dos terminais ([termlink] no arquivo.ini) e depois escolha "
                           "\"Iniciar\" no menu."));

    // The form's captions, the menu and the log's lines, byte for byte.
    auto* pages = child<QTabWidget>("PageControl1");
    QStringList tabs;
    for (int i = 0; i < pages->count(); ++i) tabs << pages->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Received", "Produtos", "Configuração"}));
    EXPECT_EQ(child<QAction>("Start")->text(), QStringLiteral("Iniciar"));
    EXPECT_EQ(child<QPushButton>("BitBtn1")->text(), QStringLiteral("Atualizar"));
    EXPECT_EQ(child<QPushButton>("BtnClearMemo")->text(), QStringLiteral("&Clear"));
    QStringList captions;
    for (const QLabel* label : window_->findChildren<QLabel*>()) captions << label->text();
    for (const char* caption : {"Servidor", "IP Cliente", "Mascara", "Tempo Exib", "Line 1",
                                "Line 2", "Time Exib"})
        EXPECT_TRUE(captions.contains(QString::fromUtf8(caption))) << caption;
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tivalo Busca Preço"));
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("DLL Version: "))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Falha ao Iniciar Servidor"));
}

// A reload that fails once the list is loaded: the database's words as the
// box's text; the reason says the terminals are still answered from the
// list of HH:MM (the locale's time format) and what to check.
TEST_F(LanguageWindowTest, AFailedReloadSaysFromWhichListTheTerminalsAreAnswered) {
    createWindow();
    ASSERT_TRUE(presenter_.boxes.empty());
    const QDateTime loadedAt = dm_->productsLoadedAt();
    ASSERT_TRUE(loadedAt.isValid());
    db_->query("ALTER TABLE produto RENAME TO produto_away");
    presenter_.boxes.clear();
    child<QPushButton>("BitBtn1")->click();
    pumpUntil([&] { return !presenter_.boxes.empty(); }, 30000);
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].kind, ShownBox::Error);
    EXPECT_TRUE(presenter_.boxes[0].text.contains(QStringLiteral("produto"))) << presenter_.boxes[0].text.toStdString();
    const QString hhmm = QLocale().toString(loadedAt.time(), QLocale::ShortFormat);
    EXPECT_TRUE(presenter_.boxes[0].reason.contains(
        inLocale("The terminals are still answered from the product list loaded at %1.\n",
                 "Os terminais continuam sendo atendidos com a lista de produtos carregada às %1.\n")
            .arg(hhmm)))
        << presenter_.boxes[0].reason.toStdString();
}

// The three cases of the list the terminals are answered from, with a
// fixed clock.
TEST(LanguageTest, AReloadFailureNamesTheListOfItsTime) {
    const QDateTime now(QDate(2026, 3, 14), QTime(15, 30));
    const struct {
        QDateTime loadedAt;
        QString english, portuguese;
    } cases[] = {
        {QDateTime(QDate(2026, 3, 14), QTime(11, 4)),
         "The terminals are still answered from the product list loaded at " +
             QLocale().toString(QTime(11, 4), QLocale::ShortFormat) + ".",
         "Os terminais continuam sendo atendidos com a lista de produtos carregada às " +
             QLocale().toString(QTime(11, 4), QLocale::ShortFormat) + "."},
        {QDateTime(QDate(2026, 3, 13), QTime(23, 50)),
         "The terminals are still answered from the product list loaded on " +
             QLocale().toString(QDateTime(QDate(2026, 3, 13), QTime(23, 50)),
                                QLocale::ShortFormat) + ".",
         "Os terminais continuam sendo atendidos com a lista de produtos carregada em " +
             QLocale().toString(QDateTime(QDate(2026, 3, 13), QTime(23, 50)),
                                QLocale::ShortFormat) + "."},
        {QDateTime(),
         "No product list is loaded yet, so the terminals get no price until a reload completes.",
         "Nenhuma lista de produtos foi carregada ainda, por isso os terminais ficam sem preço "
         "até que uma atualização termine."},
    };
    for (const auto& c : cases) {
        const QString shown = reloadFailureShown(QStringLiteral("server closed the connection"),
                                                 c.loadedAt, now);
        const QString expected = portuguese() ? c.portuguese : c.english;
        EXPECT_TRUE(shown.startsWith("server closed the connection\n\n" + expected + "\n"))
            << shown.toStdString();
    }
    if (portuguese()) {
        EXPECT_EQ(QLocale().toString(QTime(11, 4), QLocale::ShortFormat), QStringLiteral("11:04"));
    }
}

// A second console on the same file: the log keeps its line, the box reads
// in the locale's language.
TEST(LanguageTest, TheRefusalOfASecondConsoleReadsInTheLocalesLanguage) {
    InstanceLock::Result held;
    held.state = InstanceLock::Result::kTakenByOther;
    held.otherPid = 4321;
    held.otherMode = QString::fromLatin1(InstanceLock::kServiceMode);
    held.settingsPath = QStringLiteral("/etc/tivalo-buscapreco/arquivo.ini");
    EXPECT_EQ(InstanceLock::alreadyRunningText(held),
              QStringLiteral("O console já está em execução (processo 4321, modo serviço) com "
                             "/etc/tivalo-buscapreco/arquivo.ini."));
    EXPECT_EQ(InstanceLock::alreadyRunningShown(held),
              inLocale("The console is already running (process 4321, mode service) with "
                       "/etc/tivalo-buscapreco/arquivo.ini.",
                       "O console já está em execução (processo 4321, modo serviço) com "
                       "/etc/tivalo-buscapreco/arquivo.ini."));
    EXPECT_TRUE(InstanceLock::alreadyRunningAdvice().startsWith(
        inLocale("This console does not open;", "Este console não será aberto;")))
        << InstanceLock::alreadyRunningAdvice().toStdString();
}

}  // namespace
}  // namespace tivalo::test
