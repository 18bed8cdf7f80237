// Errors raised by the program's own code and the text the error box shows.
#ifndef TIVALO_COMMON_ERROR_H
#define TIVALO_COMMON_ERROR_H

#include <QString>
#include <stdexcept>

namespace tivalo {

// The one exception type of the program's own code. what() gives the
// message as UTF-8; message() the text as it was raised. reason() is why,
// in the words of its source (the system's, for a file that could not be
// written), for the error box's informative text and the log; empty when
// the message says all.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message, const QString& reason = {});
    const QString& message() const noexcept { return message_; }
    const QString& reason() const noexcept { return reason_; }

private:
    QString message_;
    QString reason_;
};

// The text of the error box for a message: a "." is appended when the
// message's last character comes after "." in character-code order
// (an empty message stays empty).
QString errorBoxText(const QString& message);

// The same text for a line of the program's log where no box opens (the
// service): the box's rule, but a question ("... accepting TCP/IP
// connections?") keeps its own end.
QString errorLineText(const QString& message);

// The message of the exception being handled: an Error's message(), a
// standard exception's what() (in the local 8-bit encoding), else "Unknown
// error". Only inside a catch block.
QString currentErrorMessage();

// The reason of the exception being handled: an Error's reason(), else
// empty. Only inside a catch block.
QString currentErrorReason();

}  // namespace tivalo

#endif
