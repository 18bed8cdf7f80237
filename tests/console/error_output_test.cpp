// The console's lines on standard error, and taking standard error aside.
#include "console/error_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <cstdio>
#include <iostream>
#include <thread>

#include "stderr_capture.h"
#include "recording_presenter.h"

namespace tivalo::test {
namespace {

TEST(ErrorOutput, EveryTextBecomesOneLine) {
    // A run of breaks with the tab after it gives one separator, and breaks at either end give
    // none. A lone tab or escape character becomes a space, while the printable rest of an escape
    // sequence stays.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"Falha ao Iniciar Servidor", "Falha ao Iniciar Servidor"},
        {"first\nsecond", "first / second"},
        {"first\r\n\tsecond\n", "first / second"},
        {"first\rsecond", "first / second"},
        {"\n\nonly\n\n", "only"},
        {"tab\there", "tab here"},
        {"escape\x1b[31m red", "escape [31m red"},
        {"Não foi possível", "Não foi possível"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(singleLine(QString::fromUtf8(c.text)), QString::fromUtf8(c.line)) << c.text;
    }
}

TEST(ErrorOutput, ALineStartsWithTheLocalTimeToTheMillisecond) {
    // Every part is a different number with fewer digits than its field, so a swapped part or a
    // lost zero shows: 89 ms must read .089.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    EXPECT_EQ(timeStampedLine(when, QStringLiteral("a\nb")),
              QStringLiteral("2026-03-04 05:06:07.089 a / b"));
}

TEST(StderrCapture, TakesWhatEveryWriterSendsToStandardError) {
    StderrCapture capture;
    // The writers reach standard error by different ways: C stdio, iostream, the bare descriptor
    // and a second thread. A capture that replaced just one stream would miss some of them.
    std::fprintf(stderr, "stdio %d\n", 1);
    std::cerr << "iostream" << std::endl;
    (void)::write(STDERR_FILENO, "descriptor\n", 11);
    std::thread other([] { std::fputs("another thread\n", stderr); });
    // Joined before the take, so the thread's line is complete and comes last.
    other.join();
    EXPECT_EQ(capture.take(), QByteArray("stdio 1\niostream\ndescriptor\nanother thread\n"));
    EXPECT_EQ(capture.take(), QByteArray()) << "taken once";
}

TEST(StderrCapture, WhatIsNotTakenIsPassedOn) {
    StderrCapture outer;
    {
        // While it lives, the inner capture stands in front of the outer one; its end must hand
        // over the text nobody took before the next line is written, or the order below would
        // differ.
        StderrCapture inner;
        std::fputs("passed on\n", stderr);
    }
    std::fputs("after\n", stderr);
    EXPECT_EQ(outer.take(), QByteArray("passed on\nafter\n"));
}

TEST(StderrCapture, ALargeOutputNeverBlocksTheWriter) {
    StderrCapture capture;
    // Eight chunks of 65536 bytes make 524288. The same thread writes them all before it takes
    // any, so a capture that needed a reader meanwhile would hang here.
    const std::string chunk(1 << 16, 'x');
    for (int i = 0; i < 8; ++i) std::fputs(chunk.c_str(), stderr);  // beyond a pipe's buffer
    EXPECT_EQ(capture.take().size(), 8 << 16);
}

}  // namespace
}  // namespace tivalo::test
