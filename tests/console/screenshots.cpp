// console_screenshots OUTDIR: saves a PNG of each page of the main window,
// built on the database that TIVALO_TEST_PG* names (scripts/screenshots
// starts the demo catalogue for it), with a few terminals, a configuration
// reply and log lines played by the fake terminal library.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QFile>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/uDM1.h"
#include "console/box_presenter.h"
#include "console/operator_texts.h"
#include "console/program.h"
#include "console/translations.h"
#include "console/uPrincipal.h"
#include "engine/server_start.h"
#include "fake_termlink.h"

namespace {

// Boxes would block; what they say goes to the terminal instead.
class PrintingPresenter : public tivalo::BoxPresenter {
public:
    void showMessage(QWidget*, const QString& text, const QString&) override {
        print("message", text);
    }
    // An error box does not stop the run; it sets sawError, which main turns into exit status 1
    // after the pictures are taken.
    void showError(QWidget*, const QString& text, const QString&) override { print("error", text); }
    bool sawError = false;

private:
    void print(const char* kind, const QString& text) {
        std::fprintf(stderr, "screenshots: %s box: %s\n", kind, qPrintable(text));
        // Compares the characters, so an error must be passed with exactly the kind "error" to
        // count; a message box leaves sawError as it was.
        if (std::strcmp(kind, "error") == 0) sawError = true;
    }
};

// Queues everything in the fake library's shared state, so it has to run before main calls the
// window's timer handlers.
void playTerminals() {
    auto& fake = fake_termlink::state();
    fake.table = fake_termlink::makeTable({{0, 101}, {1, 102}, {4, 105}});
    const char* barcodes[] = {"7896005000014", "7891000100103", "0000000000000"};
    // The string gets one zero byte in front of the digits, but the length passed counts the
    // digits alone: 13 for "7896005000014", whose string is 14 bytes long.
    for (const char* code : barcodes)
        fake.barcodes.push_back(
            {101, 0, std::string(1, '\0') + code, static_cast<std::int32_t>(std::strlen(code))});
    fake.responses.push_back({102, 0x0186});
    fake.responses.push_back({102, 0x05});
    // Value-initialised, so fields not set below stay zero. Socket 102 is the one in the table's
    // second row, and each strcpy needs a text that fits its field with the terminating zero.
    TConfigTerminal reply{};
    reply.Socket = 102;
    std::strcpy(reply.Servidor, "192.168.0.10");
    std::strcpy(reply.IPCliente, "192.168.0.52");
    std::strcpy(reply.Mascara, "255.255.255.0");
    std::strcpy(reply.Texto1, "SUPERMERCADO");
    std::strcpy(reply.Texto2, "TIVALO");
    std::strcpy(reply.Texto3, "PASSE O PRODUTO");
    std::strcpy(reply.Texto4, "NO LEITOR");
    reply.TempoExib = 5;
    fake.configs.push_back(reply);
}

// Reports a failed write through its result instead of exiting, so main can go on to the next
// picture.
bool save(QWidget& window, const QDir& out, const char* name) {
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The window with a box over it, as the operator sees it: the box laid out
// as the console's boxes are (its text, the reason as informative text).
bool saveWithBox(QWidget& window, const QDir& out, const char* name, QMessageBox::Icon icon,
                 const QString& text, const QString& reason) {
    QMessageBox box(icon, tivalo::applicationTitle(), text, QMessageBox::Ok, &window);
    // Keeps Qt from guessing that a text is rich text and interpreting characters in it as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(reason);
    // show() returns at once, where exec() would wait for an operator to close the box.
    box.show();
    QCoreApplication::processEvents();
    // The box is a window of its own, so grabbing the main window leaves it out; it is grabbed
    // separately and painted on top.
    QPixmap picture = window.grab();
    const QPixmap over = box.grab();
    QPainter painter(&picture);
    // Centres the box: an 800x600 window and a 400x200 box give the corner (200, 200).
    painter.drawPixmap((picture.width() - over.width()) / 2,
                       (picture.height() - over.height()) / 2, over);
    painter.setPen(QColor(0x60, 0x60, 0x60));
    // A one-pixel outline covers one pixel more than the size given, so 399 frames a box 400 wide
    // without spilling over its edge.
    painter.drawRect((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 2,
                     over.width() - 1, over.height() - 1);
    // The painter must let go of the pixmap before it is saved.
    painter.end();
    box.hide();
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Must come before QApplication, which picks its platform plugin when constructed. A platform
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication is built, because it removes Qt's own options from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_screenshots OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) return 1;

    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("arquivo.ini"));
    {
        // No senha: libpq takes the password from PGPASSFILE.
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        // The multi-argument arg() fills all places in one pass, so a value containing %2 is not
        // replaced again. Leaving this block closes the file, which flushes it before TDM1 is
        // given its path.
        file.write(QStringLiteral("[bd]\nhost=%1\nnome=%2\n[dadosbanco]\nlogin=%3\nporta=%4\n"
                                  "[BP]\nline1=Oferta da semana\nline2=Confira!\ntimeex=5\n")
                       .arg(env.value("TIVALO_TEST_PGHOST"), env.value("TIVALO_TEST_PGDATABASE"),
                            env.value("TIVALO_TEST_PGUSER"), env.value("TIVALO_TEST_PGPORT"))
                       .toUtf8());
    }

    // dm and presenter are declared before the window that uses them, so they are destroyed after
    // it.
    tivalo::TDM1 dm(ini);
    tivalo::DM1 = &dm;
    PrintingPresenter presenter;
    tivalo::TFPrincipal window(dm, presenter);
    if (window.connectionFailed()) return 1;
    window.show();

    playTerminals();
    window.Timer1Timer();
    // Calls the handler directly instead of waiting for a timer; the longest queue playTerminals
    // fills has three entries.
    for (int tick = 0; tick < 4; ++tick) window.Timer2Timer();
    // Lets pending updates reach the widgets before the first grab.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    bool ok = save(window, out, "produtos.png");
    pages->setCurrentWidget(window.findChild<QWidget*>(QStringLiteral("TabConfiguracao")));
    // save() stands before && ok, so this picture is still attempted when an earlier one failed.
    ok = save(window, out, "configuracao.png") && ok;
    // The log's page has no tab; brought forward here only for the picture.
    pages->setCurrentWidget(window.findChild<QWidget*>(QStringLiteral("TabSheet4")));
    ok = save(window, out, "received.png") && ok;

    // Two boxes in Brazilian Portuguese: a reload that failed, and a
    // terminal server that did not start.
    pages->setCurrentWidget(window.findChild<QWidget*>(QStringLiteral("TabProdutos")));
    // Installed after the first three pictures are saved, so those keep the language the window
    // started with.
    tivalo::installTranslations(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    ok = saveWithBox(window, out, "caixa-atualizacao-pt_BR.png", QMessageBox::Critical,
                     QStringLiteral("server closed the connection unexpectedly\n\tThis probably "
                                    "means the server terminated abnormally\n\tbefore or while "
                                    "processing the request."),
                     tivalo::reloadFailureShown(QString(), dm.productsLoadedAt())) &&
         ok;
    ok = saveWithBox(window, out, "caixa-servidor-pt_BR.png", QMessageBox::NoIcon,
                     QStringLiteral("Falha ao Iniciar Servidor"),
                     tivalo::serverStartFailureShown(QStringLiteral(
                         "termlink: cannot listen on 0.0.0.0:6150: Address already in use"))) &&
         ok;
    // Cleared while dm still exists; the window is destroyed later, on return, so DM1 is already
    // null by then.
    tivalo::DM1 = nullptr;
    return ok && !presenter.sawError ? 0 : 1;
}
