/*
 * Swaps descriptor 2 for a memory file and later swaps it back. saved_ holds the real standard
 * error and doubles as the sign that a capture is active.
 */
#include "stderr_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tivalo {
namespace {

void writeAll(int descriptor, const QByteArray& bytes) {
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(descriptor, at, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= n;
    }
}

}  // namespace

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    file_ = ::memfd_create("stderr-capture", MFD_CLOEXEC);
    if (file_ < 0) return;
    // Asking for 3 or above keeps the copy off the standard descriptors even if one of them is
    // closed.
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) ::close(saved_);
        ::close(file_);
        saved_ = file_ = -1;
    }
}

StderrCapture::~StderrCapture() {
    // After take() this is -1, so text already handed over is not printed as well.
    if (saved_ < 0) return;
    const QByteArray text = take();
    writeAll(STDERR_FILENO, text);
}

void StderrCapture::restore() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
}

QByteArray StderrCapture::take() {
    if (saved_ < 0) return {};
    restore();
    QByteArray text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        // Reads from an explicit offset, because the writes left the file's own position at the
        // end of the text.
        const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, n);
        at += n;
    }
    ::close(file_);
    file_ = -1;
    return text;
}

}  // namespace tivalo
