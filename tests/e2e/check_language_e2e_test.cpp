// buscapreco --check as the shop's IT person runs it, once under
// LANG=pt_BR.UTF-8 and once under C, on a file with an unknown key and a
// database that refuses the password: the lines in the locale's language,
// the FILE:LINE: error: form and the database's own words the same in both.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "console_fixture.h"

namespace tivalo::test {
namespace {

// Runs the price console's check as a child process, once for each locale in a table, and compares
// what it prints with that locale's wording. Both runs read the same settings file, written once
// from the fixture's server and database, so the language alone should make their output differ.
// Each row of the table sets one locale variable and lists the lines wanted, which are looked for
// in order in the child's standard output. The database's reason is cut out of each run's
// connection line, and the two reasons are compared after the loop.
class CheckLanguageTest : public ConsoleTest {};

// A line of the check's output: whole, or its start, the database's words
// and its end (a line that holds libpq's or the server's reason).
struct Wanted {
    QString line;
    // Tested with isNull: an entry given only `line` leaves this null and must match the whole
    // line, while an empty string that is not null would count as set.
    QString inside;  // set: `line` is the start, then this, then `end`
    QString end;
};

TEST_F(CheckLanguageTest, TheLinesReadInTheLocalesLanguage) {
    // The check is expected to report this port as free in both runs, so nothing may listen on it
    // until the second has ended.
    const quint16 terminalPort = freeLoopbackPort();
    ASSERT_NE(terminalPort, 0);
    const QString file = dir_.filePath(QStringLiteral("arquivo.ini.new"));
    {
        // The file is closed at the end of this block, which flushes it before the check reads it.
        QFile settings(file);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // The layout matters to the expected lines: linha1 is the ninth line, hence ":9:" in the
        // error, and the text has twelve, hence "12 lines". Adding or moving a key here changes
        // those numbers in both cases.
        settings.write(QStringLiteral("[bd]\nhost=%1\nnome=%2\n[dadosbanco]\nlogin=%3\n"
                                      "senha=not-the-password\nporta=%4\n[BP]\nlinha1=Oferta\n"
                                      "[termlink]\nendereco=127.0.0.1\nporta=%5\n")
                           .arg(server_->host, db_->name(), server_->user)
                           .arg(server_->port)
                           .arg(terminalPort)
                           .toUtf8());
    }
    const QString host = server_->host;
    const QString port = QString::number(server_->port);
    const QString user = server_->user;
    // Both cases look for this same English text, so the server has to send its messages in
    // English whatever the child's locale.
    const QString refused = QStringLiteral("password authentication failed for user \"%1\"").arg(user);

    // One element in a row's braces is a whole line; three are the start, the reason and the end.
    // The refused password leaves the version unknown and both queries not run, but the port is
    // still tried, so the result names four failing parts and not the terminal server.
    const struct {
        const char* name;
        const char* variable;  // the one locale variable set
        const char* value;
        std::vector<Wanted> lines;  // in this order, others between them
    } cases[] = {
        {"C",
         "LC_ALL",
         "C",
         {{"Settings file: " + file + " (UTF-8, 12 lines)"},
          {file + ":9: error: [BP] linha1: unknown key; the program ignores it ([BP] has line1, "
                  "line2, timeex)"},
          {"Settings: 1 error, 0 warnings"},
          {QStringLiteral("Database: host %1, port %2, user %3, database %4; password: senha in "
                          "the settings file")
               .arg(host, port, user, db_->name())},
          {"Connection: failed: ", refused,
           QStringLiteral(" \u2014 the console would not open, and the terminals would get no "
                          "price. Check that the database server at %1, port %2, is on and "
                          "accepts connections from this computer, and that the user and the "
                          "password in arquivo.ini (or in the password file) are right.")
               .arg(host, port)},
          {"Server version: unknown (not connected)"},
          {"Configuration query: not run (not connected)"},
          {"Product query: not run (not connected)"},
          {QStringLiteral("Terminal server: 127.0.0.1:%1 is free to listen on").arg(terminalPort)},
          {"Result: the console would not start cleanly (settings file, connection, "
           "configuration query, product query)"}}},
        {"pt_BR",
         "LANG",
         "pt_BR.UTF-8",
         {{QString::fromUtf8("Arquivo de configuração: ") + file + " (UTF-8, 12 linhas)"},
          {file + QString::fromUtf8(":9: error: [BP] linha1: chave desconhecida; o programa a "
                                    "ignora (as chaves de [BP] são line1, line2, timeex)")},
          {QString::fromUtf8("Configurações: 1 erro, 0 avisos")},
          {QString::fromUtf8("Banco de dados: servidor %1, porta %2, usuário %3, banco %4; "
                             "senha: a chave senha do arquivo de configuração")
               .arg(host, port, user, db_->name())},
          {QString::fromUtf8("Conexão: falhou: "), refused,
           QString::fromUtf8(" \u2014 o console não abriria, e os terminais ficariam sem "
                             "consulta de preço. Verifique se o servidor do banco de dados em "
                             "%1, porta %2, está ligado e aceita conexões deste computador, e "
                             "se o usuário e a senha no arquivo.ini (ou no arquivo de senhas) "
                             "estão corretos.")
               .arg(host, port)},
          {QString::fromUtf8("Versão do servidor: desconhecida (sem conexão)")},
          {QString::fromUtf8("Consulta de configuração: não executada (sem conexão)")},
          {QString::fromUtf8("Consulta de produtos: não executada (sem conexão)")},
          {QString::fromUtf8("Servidor de terminais: 127.0.0.1:%1 está livre para receber os "
                             "terminais")
               .arg(terminalPort)},
          {QString::fromUtf8("Resultado: o console não iniciaria sem problemas (arquivo de "
                             "configuração, conexão, consulta de configuração, consulta de "
                             "produtos)")}}},
    };
    // The database's words on the connection's line, in each locale.
    QStringList reasons;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so the LC_ALL set for C does not reach the pt_BR run.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL takes precedence over LC_MESSAGES and LANG, and gettext's LANGUAGE can override
        // the message language, so one left over from the caller could hide the variable under
        // test. Without the display variables the check has to run with no screen.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "DISPLAY",
                                 "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QString::fromLatin1(c.variable), QString::fromLatin1(c.value));
        QProcess check;
        check.setProcessEnvironment(env);
        check.start(QStringLiteral(TIVALO_BUSCAPRECO), {QStringLiteral("--check"), file});
        // Also false when the program could not be started, so a wrong path stops the test here.
        ASSERT_TRUE(check.waitForFinished(60000));
        const QString out = QString::fromUtf8(check.readAllStandardOutput());
        // The exit code below means something only after a normal exit.
        EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(check.exitCode(), 1) << out.toStdString();
        const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        // Moves only forward, so a wanted line that is printed before its predecessor is not
        // found.
        qsizetype from = 0;
        for (const Wanted& wanted : c.lines) {
            const auto matches = [&wanted](const QString& line) {
                if (wanted.inside.isNull()) return line == wanted.line;
                return line.startsWith(wanted.line) && line.endsWith(wanted.end) &&
                       line.contains(wanted.inside);
            };
            while (from < lines.size() && !matches(lines[from])) ++from;
            // Ends the whole test, not just this case; it also keeps `from` within the list for
            // the cut below.
            ASSERT_LT(from, lines.size()) << "no line (in turn) " << wanted.line.toStdString()
                                          << wanted.end.toStdString() << " in:\n"
                                          << out.toStdString();
            if (!wanted.inside.isNull()) {
                // Keeps all that stands between start and end, including anything around the
                // `refused` text. In the C case the start, "Connection: failed: ", is 20
                // characters, so the cut begins at index 20 and stops where `end` begins.
                reasons << lines[from].mid(wanted.line.size(),
                                           lines[from].size() - wanted.line.size() -
                                               wanted.end.size());
            }
        }
        EXPECT_FALSE(out.contains(QStringLiteral("not-the-password"))) << "never the password";
    }
    // One reason comes from each case, as each has a single entry with `inside` set; a second such
    // entry would break this count and the pairing below.
    ASSERT_EQ(reasons.size(), 2);
    // Stricter than the match in the loop, which only asks that the line contain `refused`: a
    // translated word beside it would show here.
    EXPECT_EQ(reasons[0], reasons[1]) << "the database's words as they came";
}

}  // namespace
}  // namespace tivalo::test
