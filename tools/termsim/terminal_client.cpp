/*
 * Gives the terminal's side of the connection blocking calls with timeouts on top of asio's
 * asynchronous operations. Connecting, writing and reading each start one operation whose handler
 * sets a result and a done flag, and runFor() drives the io_context until that handler has run. A
 * session goes through connect() and handshake(), or open() for both, then send() and receive(),
 * and ends with finish() or close(). Bytes read but not yet decoded wait in input_ from inputPos_
 * on, while decoder_ keeps its state from one read to the next.
 */
#include "terminal_client.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace tivalo::termsim {

const char* goodbyeText(wire::GoodbyeReason reason) {
    switch (reason) {
        case wire::GoodbyeReason::kServerFull:
            return "server full";
        case wire::GoodbyeReason::kUnsupportedVersion:
            return "unsupported protocol version";
        case wire::GoodbyeReason::kProtocolError:
            return "protocol error";
        case wire::GoodbyeReason::kTimeout:
            return "timeout";
        case wire::GoodbyeReason::kFlood:
            return "too many frames";
    }
    // Reached for a value outside the enumeration, which a byte from the network may hold.
    return "unknown reason";
}

TerminalClient::TerminalClient(asio::io_context& io) : io_(io), socket_(io) {}

void TerminalClient::runFor(Millis timeout, bool& done) {
    // Without the restart, a context that ran out of work in an earlier call would return at once.
    io_.restart();
    io_.run_for(timeout);
    // The handler refers to local variables of the calling method, so it must have run before this
    // returns. Cancelling makes it complete with operation_aborted, which the callers turn into
    // timed_out.
    if (!done) {
        std::error_code ignored;
        socket_.cancel(ignored);
        io_.restart();
        while (!done && io_.run_one() > 0) {
        }
    }
}

std::error_code TerminalClient::connect(const std::string& host, std::uint16_t port,
                                        Millis timeout) {
    std::error_code result;
    asio::ip::tcp::resolver resolver(io_);
    // The name lookup blocks and does not count towards the timeout.
    const auto endpoints = resolver.resolve(host, std::to_string(port), result);
    if (result) return result;
    bool done = false;
    asio::async_connect(socket_, endpoints,
                        [&](std::error_code error, const asio::ip::tcp::endpoint&) {
                            result = error;
                            done = true;
                        });
    runFor(timeout, done);
    if (result == asio::error::operation_aborted) result = asio::error::timed_out;
    // Sends small frames at once instead of holding them back until earlier data is acknowledged.
    if (!result) socket_.set_option(asio::ip::tcp::no_delay(true), result);
    return result;
}

// Messages before the WELCOME are skipped; a GOODBYE among them leaves its reason in goodbye_. The
// send has a timeout of its own, before the deadline for the answer starts.
std::error_code TerminalClient::handshake(Millis timeout, std::uint8_t version) {
    if (auto error = send(wire::Hello{version}, timeout)) return error;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        std::error_code error;
        auto message = receive(std::max(left, Millis(0)), error);
        if (!message) return error;
        if (const auto* welcome = std::get_if<wire::Welcome>(&*message)) {
            socketNumber_ = welcome->socket;
            return {};
        }
    }
}

std::error_code TerminalClient::open(const std::string& host, std::uint16_t port, Millis timeout) {
    if (auto error = connect(host, port, timeout)) return error;
    return handshake(timeout);
}

std::error_code TerminalClient::send(const wire::TerminalMessage& message, Millis timeout) {
    std::vector<std::uint8_t> frame;
    // A message that cannot be encoded becomes an error code like any other failure, and nothing
    // is written.
    try {
        wire::appendFrame(frame, message);
    } catch (const std::invalid_argument&) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    return sendRaw(frame, timeout);
}

// Writes the bytes as they are, without framing them. After a timeout part of them may have gone
// out, so the stream may stop inside a frame.
std::error_code TerminalClient::sendRaw(std::span<const std::uint8_t> bytes, Millis timeout) {
    std::error_code result;
    bool done = false;
    asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                      [&](std::error_code error, std::size_t) {
                          result = error;
                          done = true;
                      });
    runFor(timeout, done);
    if (result == asio::error::operation_aborted) result = asio::error::timed_out;
    return result;
}

std::optional<wire::ServerMessage> TerminalClient::receive(Millis timeout, std::error_code& error) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::span<const std::uint8_t> data(input_.data() + inputPos_, input_.size() - inputPos_);
        while (!data.empty()) {
            const auto status = decoder_.next(data);
            // Remembers what the decoder has used up: with 30 bytes read and 18 left, this is 12,
            // and the next call goes on from there without reading.
            inputPos_ = input_.size() - data.size();
            if (status == termlink::FrameDecoder::Status::kError) {
                error = std::make_error_code(std::errc::protocol_error);
                return std::nullopt;
            }
            if (status == termlink::FrameDecoder::Status::kNeedMore) break;
            wire::FrameError frameError = wire::FrameError::kNone;
            auto message = wire::decodeServerMessage(decoder_.type(), decoder_.body(), frameError);
            if (!message) {
                error = std::make_error_code(std::errc::protocol_error);
                return std::nullopt;
            }
            if (const auto* goodbye = std::get_if<wire::Goodbye>(&*message)) {
                goodbye_ = goodbye->reason;
            }
            error.clear();
            return message;
        }
        // By now the decoder has taken what it can use, so the buffer is free for the next read.
        input_.resize(2048);
        inputPos_ = 0;
        std::size_t got = 0;
        std::error_code result;
        bool done = false;
        socket_.async_read_some(asio::buffer(input_), [&](std::error_code e, std::size_t n) {
            result = e;
            got = n;
            done = true;
        });
        const auto left = deadline - std::chrono::steady_clock::now();
        runFor(std::max(std::chrono::duration_cast<Millis>(left), Millis(0)), done);
        input_.resize(got);
        if (result) {
            // A reset right after a GOODBYE is the server closing too.
            const bool closed =
                result == asio::error::eof || result == asio::error::connection_reset;
            // Callers need to know just two special cases: timed_out for the deadline and eof for
            // a closed connection.
            error = result == asio::error::operation_aborted ? asio::error::timed_out
                    : closed                                 ? asio::error::eof
                                                             : result;
            return std::nullopt;
        }
    }
}

bool TerminalClient::waitForClose(Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        std::error_code error;
        if (receive(std::max(left, Millis(0)), error)) continue;
        // Any error but a timeout counts as the end of the connection.
        return error == asio::error::eof || error == std::errc::protocol_error ||
               (error && error != asio::error::timed_out);
    }
}

// The server sees the end of the stream while this side still reads and drops what is on its way.
// Nothing can be sent afterwards.
bool TerminalClient::finish(Millis timeout) {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    return waitForClose(timeout);
}

void TerminalClient::close() {
    std::error_code ignored;
    socket_.close(ignored);
}

}  // namespace tivalo::termsim
