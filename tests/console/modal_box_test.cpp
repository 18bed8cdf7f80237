// The real boxes: while an error box is open the 10 ms poll keeps running,
// and the boxes open one at a time, captioned with the application title.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "console/box_presenter.h"
#include "console/program.h"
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
    EXPECT_EQ(SockSelecionado, 0);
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
    QString text;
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
        polls = now - pollsAtOpen;
        windowShown = FPrincipal && FPrincipal->isVisible();
        box->button(QMessageBox::Ok)->click();
    });
    closer.start();

    MessageBoxPresenter boxes(applicationTitle());
    EXPECT_EQ(runProgram(ini, boxes), 1);
    EXPECT_EQ(text, QString::fromUtf8(TDM1::kConnectFailedMessage));
    EXPECT_GE(polls, kPollsToSee);
    EXPECT_FALSE(windowShown);
    EXPECT_EQ(fake_termlink::countCalls("vInitialize"), 0);
    EXPECT_EQ(fake_termlink::countCalls("tc_startserver"), 0);
}

}  // namespace
}  // namespace tivalo::test
