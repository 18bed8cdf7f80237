// The real boxes: while an error box is open the 10 ms poll keeps running,
// the boxes open one at a time, captioned with the application title, and a
// trouble that goes on leaves one box.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "console/box_presenter.h"
#include "console/box_queue.h"
#include "console/error_output.h"
#include "console/program.h"
#include "stderr_capture.h"
#include "console_fixture.h"
#include "fake_termlink.h"

namespace tivalo::test {
namespace {

using ModalBoxTest = ConsoleTest;

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    int pollsWhileOpen;
    int boxesOpen;
};

TEST_F(ModalBoxTest, ThePollRunsWhileAnErrorBoxIsOpenAndTheBoxesComeOneAtATime) {
    // The list never loads, so the start-up queues one error box and every
    // scanned barcode raises another inside the poll tick.
    db_->query("alter table produto rename to produto_gone");
    MessageBoxPresenter boxes(applicationTitle());
    createWindow(boxes);
    fake_termlink::state().barcodes.push_back({7, 0, std::string(1, '\0') + kCafeBarcode, 14});

    constexpr int kPollsToSee = 20;  // ticks of Timer2 seen while a box is open
    std::vector<SeenBox> seen;
    QMessageBox* current = nullptr;
    int pollsAtOpen = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (clock.elapsed() > 30000) {  // a stuck poll: give up, the checks below fail
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Ok);
            loop.quit();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        const int polls = fake_termlink::countCalls("bReceiveBarcode");
        if (!box) {
            current = nullptr;
            if (seen.size() == 2) loop.quit();
            return;
        }
        if (box != current) {
            current = box;
            pollsAtOpen = polls;
            return;
        }
        if (polls - pollsAtOpen < kPollsToSee) return;
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++open;
        seen.push_back(
            SeenBox{box->windowTitle(), box->text(), box->icon(), polls - pollsAtOpen, open});
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    loop.exec();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].text.contains("produto")) << seen[0].text.toStdString();
    EXPECT_EQ(seen[1].text,
              QStringLiteral("QProduto: Cannot perform this operation on a closed dataset."))
        << "raised by a tick run inside the first box's loop";
    for (const SeenBox& box : seen) {
        EXPECT_EQ(box.title, QStringLiteral("Tivalo Busca Preço"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_GE(box.pollsWhileOpen, kPollsToSee);
        EXPECT_EQ(box.boxesOpen, 1);
    }
    EXPECT_TRUE(child<QTimer>("Timer2")->isActive());
    EXPECT_EQ(window_->service().SockSelecionado(), 0);
}

// The database goes away after the list has loaded: every reload fails with
// the same error. Those while its box is open add no box (their lines go to
// standard error, marked "(again)"); once it is closed, the next one opens
// a box again.
TEST_F(ModalBoxTest, AReloadFailingAgainWhileItsBoxIsOpenAddsNoBox) {
    MessageBoxPresenter boxes(applicationTitle());
    createWindow(boxes);
    ASSERT_EQ(child<QTableView>("dgListaProduto")->model()->rowCount(), 3);
    db_->query("alter table codigobarra rename to codigobarra_gone");
    StderrCapture errorOutput;

    constexpr int kReloadsWhileOpen = 2;  // after the one that opened the box
    constexpr int kQuietTicks = 40;       // of the watcher, 5 ms each: time for a box to come
    enum Phase { FirstReload, FirstBoxOpen, AfterClose, SecondBoxOpen, Done } phase = FirstReload;
    QStringList texts;      // of the boxes, as each opened
    std::vector<int> open;  // the boxes visible, at each close
    int reloadsWhileOpen = 0, quiet = 0;
    QMessageBox* current = nullptr;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    watcher.setInterval(5);
    const auto reload = [&] { window_->Timer3Timer(); };
    const auto close = [&](QMessageBox* box) {
        int visible = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++visible;
        open.push_back(visible);
        box->button(QMessageBox::Ok)->click();
    };
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (clock.elapsed() > 30000) {  // stuck: give up, the checks below fail
            if (box) box->done(QMessageBox::Ok);
            loop.quit();
            return;
        }
        // Each step waits for the reload it started to end (its box, or its
        // "(again)" line, comes then).
        if (dm_->reloading()) return;
        if (box && box != current) texts << box->text();
        current = box;
        switch (phase) {
            case FirstReload:
                reload();
                phase = FirstBoxOpen;
                break;
            case FirstBoxOpen:
                if (!box) break;
                if (reloadsWhileOpen < kReloadsWhileOpen) {
                    ++reloadsWhileOpen;
                    reload();
                } else if (++quiet > kQuietTicks) {
                    close(box);
                    quiet = 0;
                    phase = AfterClose;
                }
                break;
            case AfterClose:
                if (box) {  // a box that piled up behind the first
                    close(box);
                } else if (++quiet > kQuietTicks) {
                    reload();
                    phase = SecondBoxOpen;
                }
                break;
            case SecondBoxOpen:
                if (!box) break;
                close(box);
                phase = Done;
                break;
            case Done:
                if (!box) loop.quit();
                break;
        }
    });
    watcher.start();
    loop.exec();
    const QStringList lines = QString::fromUtf8(errorOutput.take()).split(u'\n');

    ASSERT_EQ(texts.size(), 2) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts[0].contains("codigobarra")) << texts[0].toStdString();
    EXPECT_EQ(texts[1], texts[0]) << "the same trouble, once its box was closed";
    EXPECT_EQ(open, (std::vector<int>{1, 1}));
    EXPECT_EQ(reloadsWhileOpen, kReloadsWhileOpen);
    QStringList boxLines;  // the error output's lines of these boxes, time stamps left out
    for (const QString& line : lines)
        if (line.contains("codigobarra")) boxLines << line.mid(24);
    // Within the minute the log writes each text once: the second "(again)"
    // and the second box's line are counted, for the count line a minute on.
    const QString text = singleLine(texts[0]);
    EXPECT_EQ(boxLines, (QStringList{text, text + kAgainSuffix}));
    EXPECT_TRUE(child<QTimer>("Timer2")->isActive());
    EXPECT_EQ(child<QTableView>("dgListaProduto")->model()->rowCount(), 3)
        << "the last good list stays";
}

TEST_F(ModalBoxTest, AMessageBoxCarriesTheTitleAndNoIcon) {
    MessageBoxPresenter boxes(applicationTitle());
    createWindow(boxes);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QTimer closer;  // closes the box once it is open
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    closer.start();
    window_->BitBtn1Click();
    QElapsedTimer waited;  // the box opens once the reload has ended
    waited.start();
    while (text.isEmpty() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(title, QStringLiteral("Tivalo Busca Preço"));
    EXPECT_EQ(text, QStringLiteral("Lista de Produtos Atualizada"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
}

// The start-up's database-failure box: the poll already runs inside its loop
// although the library was never initialised, and no window shows.
TEST(ModalBoxFailedStart, ThePollRunsWhileTheConnectionBoxIsOpenAndNoWindowShows) {
    fake_termlink::reset();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("arquivo.ini"));
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[dadosbanco]\nporta=%1\n").arg(freeLoopbackPort()).toUtf8());
    }

    constexpr int kPollsToSee = 20;
    QString text, informative;
    int polls = -1;
    bool windowShown = true;
    QTimer closer;
    closer.setInterval(5);
    int pollsAtOpen = -1;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        const int now = fake_termlink::countCalls("bReceiveBarcode");
        if (pollsAtOpen < 0) pollsAtOpen = now;
        if (now - pollsAtOpen < kPollsToSee && clock.elapsed() < 30000) return;
        text = box->text();
        informative = box->informativeText();
        polls = now - pollsAtOpen;
        windowShown = FPrincipal && FPrincipal->isVisible();
        box->button(QMessageBox::Ok)->click();
    });
    closer.start();

    MessageBoxPresenter boxes(applicationTitle());
    EXPECT_EQ(runProgram(ini, boxes), 1);
    EXPECT_EQ(text, QString::fromUtf8(TDM1::kConnectFailedMessage));
    EXPECT_TRUE(informative.contains("Connection refused")) << informative.toStdString();
    EXPECT_GE(polls, kPollsToSee);
    EXPECT_FALSE(windowShown);
    EXPECT_EQ(fake_termlink::countCalls("vInitialize"), 0);
    EXPECT_EQ(fake_termlink::countCalls("tc_startserver"), 0);
}

// Closing as an account that may not write arquivo.ini: the error box says
// "Unable to write to <path>." and, beside it, why: the system's words, who
// the program runs as, who owns the file, and that the account is not in the
// file's group. The window stays open. The close runs with the effective
// ids of nobody (outside the group), set back as soon as it has returned.
TEST_F(ModalBoxTest, AnUnwritableSettingsFileAtCloseShowsWhyInTheErrorBox) {
    ASSERT_EQ(::geteuid(), 0u) << "the test needs root to close as nobody";
    constexpr gid_t kOperators = 4343;  // a group nobody is not in
    MessageBoxPresenter boxes(applicationTitle());
    createWindow(boxes);
    window_->show();
    const QByteArray folder = QFile::encodeName(dir_.path());
    const QByteArray file = QFile::encodeName(settingsPath());
    ASSERT_EQ(::chown(folder.constData(), 0, kOperators), 0);
    ASSERT_EQ(::chmod(folder.constData(), 02775), 0);
    ASSERT_EQ(::chown(file.constData(), 0, kOperators), 0);
    ASSERT_EQ(::chmod(file.constData(), 0664), 0);
    const QString before = settingsText();

    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
    groups.resize(
        static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setegid(65534), 0);
    ASSERT_EQ(::seteuid(65534), 0);
    window_->close();
    const bool restored =
        ::seteuid(0) == 0 && ::setegid(0) == 0 && ::setgroups(groups.size(), groups.data()) == 0;
    ASSERT_TRUE(restored) << std::strerror(errno);

    QString text, informative;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            text = box->text();
            informative = box->informativeText();
            box->button(QMessageBox::Ok)->click();
        }
        if (box || clock.elapsed() > 30000) loop.quit();
    });
    watcher.start();
    loop.exec();

    const QString path = settingsPath();
    EXPECT_EQ(text, QStringLiteral("Unable to write to %1.").arg(path));
    EXPECT_EQ(informative.section(QStringLiteral("\n\n"), 0, 0),
              QStringLiteral("%1: %2; buscapreco runs as nobody; the file %1 belongs to root, "
                             "group 4343, mode 0664; nobody is not in the group 4343")
                  .arg(path, QString::fromLocal8Bit(std::strerror(EACCES))));
    EXPECT_TRUE(window_->isVisible()) << "the window stays open";
    EXPECT_EQ(settingsText(), before);
}

}  // namespace
}  // namespace tivalo::test
