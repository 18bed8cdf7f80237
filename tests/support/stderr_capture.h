// What is written to standard error during a call, taken aside.
#ifndef TIVALO_CONSOLE_STDERR_CAPTURE_H
#define TIVALO_CONSOLE_STDERR_CAPTURE_H

#include <QByteArray>

namespace tivalo {

// From construction until take() or destruction, standard error (descriptor
// 2, so stdio's stderr and std::cerr too) goes to a file in memory: every
// thread's output, which is never blocked and never lost. take() puts
// standard error back and returns what was written meanwhile; without it the
// destructor puts it back and passes that text on to standard error. When
// no memory file can be made, nothing is taken aside and take() returns an
// empty text. Not copyable; one at a time in a process.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QByteArray take();

private:
    void restore();

    int file_ = -1;   // the memory file
    int saved_ = -1;  // standard error as it was
};

}  // namespace tivalo

#endif
