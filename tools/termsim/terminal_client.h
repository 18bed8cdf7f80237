// One simulated terminal speaking the protocol of docs/protocol.md, with
// blocking calls that each wait at most their timeout.
//
// Threads: not thread safe. Several clients may share one io_context as
// long as one thread uses them all (each call runs the io_context only
// until its own operation ends). Errors: asio::error::timed_out for a
// timeout, asio::error::eof when the server closed the connection
// (goodbye() then tells the reason it gave, if any), std::errc::protocol_error
// for a frame this side cannot decode.
#ifndef TIVALO_TERMSIM_TERMINAL_CLIENT_H
#define TIVALO_TERMSIM_TERMINAL_CLIENT_H

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "termlink/frame_decoder.h"
#include "termlink/protocol.h"

namespace tivalo::termsim {

namespace wire = termlink::wire;
using Millis = std::chrono::milliseconds;

class TerminalClient {
public:
    explicit TerminalClient(asio::io_context& io);

    TerminalClient(const TerminalClient&) = delete;
    TerminalClient& operator=(const TerminalClient&) = delete;

    std::error_code connect(const std::string& host, std::uint16_t port, Millis timeout);

    // Sends HELLO and waits for WELCOME (socketNumber() then holds the
    // server's number for this terminal).
    std::error_code handshake(Millis timeout, std::uint8_t version = wire::kProtocolVersion);

    // connect() then handshake(), each with `timeout`.
    std::error_code open(const std::string& host, std::uint16_t port, Millis timeout);

    std::error_code send(const wire::TerminalMessage& message, Millis timeout = Millis(5000));
    std::error_code sendRaw(std::span<const std::uint8_t> bytes, Millis timeout = Millis(5000));

    // The next message from the server, waiting at most `timeout`.
    std::optional<wire::ServerMessage> receive(Millis timeout, std::error_code& error);

    // Reads and drops messages until the server closes the connection;
    // true when it did within `timeout`.
    bool waitForClose(Millis timeout);

    // Stops sending (a TCP half-close) and waits for the server to close
    // in turn, so that everything sent was read. True when it closed.
    bool finish(Millis timeout);

    void close();

    std::int32_t socketNumber() const { return socketNumber_; }
    std::optional<wire::GoodbyeReason> goodbye() const { return goodbye_; }
    asio::ip::tcp::socket& socket() { return socket_; }

private:
    // Runs the io_context until the operation started before the call ends
    // or `timeout` passes (the operation is then cancelled).
    void runFor(Millis timeout, bool& done);

    asio::io_context& io_;
    asio::ip::tcp::socket socket_;
    termlink::FrameDecoder decoder_{wire::Direction::kToTerminal};
    std::vector<std::uint8_t> input_;
    std::size_t inputPos_ = 0;
    std::int32_t socketNumber_ = 0;
    std::optional<wire::GoodbyeReason> goodbye_;
};

// "server full" and the like, for messages.
const char* goodbyeText(wire::GoodbyeReason reason);

}  // namespace tivalo::termsim

#endif
