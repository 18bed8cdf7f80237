// The wire protocol between a terminal and the server (docs/protocol.md):
// its limits, its messages in both directions and their body layouts.
//
// Every function here is pure and thread-compatible. Decoding never reads
// past the body it is given and never throws; encoding throws
// std::invalid_argument when a message breaks a limit below (callers check
// their input first, so that is a programming error).
#ifndef TIVALO_TERMLINK_PROTOCOL_H
#define TIVALO_TERMLINK_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tivalo::termlink::wire {

inline constexpr std::uint8_t kProtocolVersion = 1;

// A frame: type (1 byte), body length (2 bytes, little-endian), body.
inline constexpr std::size_t kHeaderSize = 3;
inline constexpr std::size_t kMaxBody = 1024;
inline constexpr std::size_t kMaxFrame = kHeaderSize + kMaxBody;

// Text limits, in bytes of terminal text (Windows-1252, no NUL byte).
inline constexpr std::size_t kMaxBarcode = 1022;
inline constexpr std::size_t kMaxCardText = 1020;
inline constexpr std::size_t kMaxLine = 100;
inline constexpr std::size_t kMaxConfigText = 21;

enum class Type : std::uint8_t {
    kHello = 0x01,          // terminal -> server
    kWelcome = 0x02,        // server -> terminal
    kPing = 0x03,           // both ways
    kPong = 0x04,           // both ways
    kGoodbye = 0x05,        // server -> terminal
    kBarcode = 0x10,        // terminal -> server
    kCard = 0x11,           // terminal -> server
    kResponse = 0x12,       // terminal -> server
    kConfig = 0x13,         // terminal -> server
    kPrice = 0x20,          // server -> terminal
    kDisplay = 0x21,        // server -> terminal
    kConfigRequest = 0x22,  // server -> terminal
    kConfigWrite = 0x23,    // server -> terminal
};

// Which side receives a frame; each side accepts only its own types.
enum class Direction { kToServer, kToTerminal };

bool acceptsType(Direction direction, std::uint8_t type);

// Why the server ends a connection, told in GOODBYE when it can be sent.
enum class GoodbyeReason : std::uint8_t {
    kServerFull = 1,
    kUnsupportedVersion = 2,
    kProtocolError = 3,
    kTimeout = 4,
    kFlood = 5,
};

// What is wrong with a frame.
enum class FrameError : std::uint8_t {
    kNone,
    kUnknownType,  // a type this side does not accept
    kOversize,     // body length above kMaxBody
    kMalformed,    // the body does not match its type's layout
};

const char* frameErrorName(FrameError error);

// A terminal's network and text configuration; each text at most
// kMaxConfigText bytes.
struct TerminalConfig {
    std::string server;
    std::string client;
    std::string mask;
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    std::uint8_t time = 0;
    bool operator==(const TerminalConfig&) const = default;
};

struct Hello {
    std::uint8_t version = kProtocolVersion;
    bool operator==(const Hello&) const = default;
};
struct Welcome {
    std::uint8_t version = kProtocolVersion;
    std::int32_t socket = 0;
    bool operator==(const Welcome&) const = default;
};
struct Ping {
    bool operator==(const Ping&) const = default;
};
struct Pong {
    bool operator==(const Pong&) const = default;
};
struct Goodbye {
    GoodbyeReason reason = GoodbyeReason::kProtocolError;
    bool operator==(const Goodbye&) const = default;
};
struct Barcode {
    std::string text;
    bool operator==(const Barcode&) const = default;
};
struct Card {
    std::int32_t value = 0;
    std::string text;
    bool operator==(const Card&) const = default;
};
struct Response {
    std::int32_t code = 0;
    bool operator==(const Response&) const = default;
};
struct ConfigReply {
    TerminalConfig config;
    bool operator==(const ConfigReply&) const = default;
};
struct Price {
    std::string line1;
    std::string line2;
    bool operator==(const Price&) const = default;
};
struct Display {
    std::string line1;
    std::string line2;
    std::uint16_t time = 0;
    std::int32_t mode = 1;
    bool operator==(const Display&) const = default;
};
struct ConfigRequest {
    bool operator==(const ConfigRequest&) const = default;
};
struct ConfigWrite {
    TerminalConfig config;
    bool operator==(const ConfigWrite&) const = default;
};

using TerminalMessage = std::variant<Hello, Ping, Pong, Barcode, Card, Response, ConfigReply>;
using ServerMessage =
    std::variant<Welcome, Ping, Pong, Goodbye, Price, Display, ConfigRequest, ConfigWrite>;

// The whole frame (header and body) of a message, appended to `out`.
void appendFrame(std::vector<std::uint8_t>& out, const TerminalMessage& message);
void appendFrame(std::vector<std::uint8_t>& out, const ServerMessage& message);

// A whole frame written in place, for a send that allocates nothing.
using FrameBytes = std::array<std::uint8_t, kMaxFrame>;

// Writes the frame of a message at the front of `out` and returns its size
// (the same bytes appendFrame appends).
std::size_t writeFrame(FrameBytes& out, const ServerMessage& message);

// The PRICE and DISPLAY frames straight from their texts (no copy of them
// into a message first).
std::size_t writePriceFrame(FrameBytes& out, std::string_view line1, std::string_view line2);
std::size_t writeDisplayFrame(FrameBytes& out, std::string_view line1, std::string_view line2,
                              std::uint16_t time, std::int32_t mode);

template <typename Message>
std::vector<std::uint8_t> encodeFrame(const Message& message) {
    std::vector<std::uint8_t> out;
    appendFrame(out, message);
    return out;
}

// The message of a frame's type and body, or nullopt with `error` set.
std::optional<TerminalMessage> decodeTerminalMessage(std::uint8_t type,
                                                     std::span<const std::uint8_t> body,
                                                     FrameError& error);
std::optional<ServerMessage> decodeServerMessage(std::uint8_t type,
                                                 std::span<const std::uint8_t> body,
                                                 FrameError& error);

}  // namespace tivalo::termlink::wire

#endif
