/*
 * Turns typed messages into length-prefixed frames and checked frame bodies back into messages.
 * Encoding visits the message variant with Encoder, whose FrameWriter lays the fields after a
 * three-byte header (type, then body length, low byte first) and patches the length at the end.
 * Decoding takes a type and body already split from the stream, checks direction and size, and
 * lets a BodyReader consume the fields in the order the writer laid them. Text that breaks a rule
 * throws std::invalid_argument on the way out, while a bad body on the way in is reported through
 * FrameError. A layout change has to be made on both sides, or decode() answers kMalformed or
 * misreads fields.
 */
#include "termlink/protocol.h"

#include <cstring>
#include <stdexcept>

namespace tivalo::termlink::wire {
namespace {

// Writes one frame into a buffer of kMaxFrame bytes: the header first, with
// a placeholder length that finish() fills in. Nothing is allocated.
class FrameWriter {
public:
    // The header goes through u8() like any field, so size_ stands at kHeaderSize when the first
    // body byte is written; finish() relies on that when it subtracts the header.
    FrameWriter(FrameBytes& out, Type type) : out_(out) {
        u8(static_cast<std::uint8_t>(type));
        u8(0);
        u8(0);
    }

    void u8(std::uint8_t value) {
        room(1);
        out_[size_++] = value;
    }
    // Low byte first: 300 (0x012C) is written as 2C 01, and BodyReader::u16() puts it back
    // together in that order.
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value));
        u8(static_cast<std::uint8_t>(value >> 8));
    }
    void i32(std::int32_t value) {
        // Shifting the unsigned copy keeps the two's complement bits of a negative value: -2 goes
        // out as FE FF FF FF.
        const auto bits = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) u8(static_cast<std::uint8_t>(bits >> shift));
    }
    // Text with no length of its own: the rest of the body.
    void rest(std::string_view text, std::size_t limit) {
        check(text, limit);
        bytes(text);
    }
    // Text with a one-byte length in front.
    void text8(std::string_view text, std::size_t limit) {
        check(text, limit);
        // The size must fit in one byte, so a limit passed here may not exceed 255: a text of 256
        // bytes would announce a length of 0. The check has to come before this cast.
        u8(static_cast<std::uint8_t>(text.size()));
        bytes(text);
    }
    // Seven length-prefixed texts, then one byte of time, so even an empty configuration takes 8
    // body bytes. BodyReader::config() must list the fields in this same order, as nothing in the
    // frame names them.
    void config(const TerminalConfig& c) {
        for (const std::string* text :
             {&c.server, &c.client, &c.mask, &c.text1, &c.text2, &c.text3, &c.text4}) {
            text8(*text, kMaxConfigText);
        }
        u8(c.time);
    }

    // The frame's size.
    std::size_t finish() {
        // The length counts the body alone. A WELCOME has a version byte and a four-byte socket:
        // size_ is 8, the length bytes become 05 00, and 8 is returned.
        const std::size_t body = size_ - kHeaderSize;
        out_[1] = static_cast<std::uint8_t>(body);
        out_[2] = static_cast<std::uint8_t>(body >> 8);
        return size_;
    }

private:
    static void check(std::string_view text, std::size_t limit) {
        if (text.size() > limit) throw std::invalid_argument("text over its limit");
        // BodyReader::text() refuses a NUL too, so a text let through here would only fail as
        // malformed at the receiver.
        if (text.find('\0') != std::string_view::npos) {
            throw std::invalid_argument("text holds a NUL byte");
        }
    }
    void room(std::size_t n) {
        // size_ never passes out_.size(), so this subtraction cannot wrap, whereas size_ + n could
        // for a huge n.
        if (out_.size() - size_ < n) throw std::invalid_argument("frame body over the limit");
    }
    void bytes(std::string_view text) {
        room(text.size());
        std::memcpy(out_.data() + size_, text.data(), text.size());
        size_ += text.size();
    }

    FrameBytes& out_;
    std::size_t size_ = 0;
};

// Reads a body front to back; any read past the end, or a text that breaks
// its rules, makes the reader fail for good.
class BodyReader {
public:
    // The body is only viewed, so its bytes must stay in place while reading; texts are copied
    // out, so the finished message does not depend on them.
    explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

    bool ok() const { return ok_; }
    // True when the whole body was read and nothing failed.
    bool done() const { return ok_ && pos_ == body_.size(); }

    // A failed read returns 0 and leaves pos_ alone. Body readers can therefore read field after
    // field without checking each, as decode() asks done() once at the end.
    std::uint8_t u8() {
        if (!need(1)) return 0;
        return body_[pos_++];
    }
    std::uint16_t u16() {
        if (!need(2)) return 0;
        const auto value = static_cast<std::uint16_t>(body_[pos_] | (body_[pos_ + 1] << 8));
        pos_ += 2;
        return value;
    }
    std::int32_t i32() {
        if (!need(4)) return 0;
        std::uint32_t bits = 0;
        // Starts from the last byte, the most significant one: 01 02 00 00 gives 0x0201, which is
        // 513.
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | body_[pos_ + i];
        pos_ += 4;
        return static_cast<std::int32_t>(bits);
    }
    // Asks for exactly what is left, so it can fail only on the limit, a NUL or an earlier error.
    // It leaves nothing for later fields and must be the last read of a body.
    std::string rest(std::size_t limit) { return text(body_.size() - pos_, limit); }
    // When the length byte itself is missing, u8() gives 0 and clears ok_, so text() still fails
    // instead of passing as an empty text.
    std::string text8(std::size_t limit) { return text(u8(), limit); }
    TerminalConfig config() {
        TerminalConfig c;
        for (std::string* field :
             {&c.server, &c.client, &c.mask, &c.text1, &c.text2, &c.text3, &c.text4}) {
            *field = text8(kMaxConfigText);
        }
        c.time = u8();
        return c;
    }

private:
    bool need(std::size_t n) {
        // ok_ is never set back to true, so a short read cannot be hidden by a later, smaller one
        // that would fit.
        if (!ok_ || body_.size() - pos_ < n) ok_ = false;
        return ok_;
    }
    std::string text(std::size_t size, std::size_t limit) {
        // A text over its limit fails even when all its bytes are present, which holds a peer to
        // the limits the writer keeps.
        if (!need(size) || size > limit) {
            ok_ = false;
            return {};
        }
        if (size == 0) return {};  // an empty body may have no storage at all
        const auto* begin = reinterpret_cast<const char*>(body_.data() + pos_);
        if (std::memchr(begin, 0, size) != nullptr) {
            ok_ = false;
            return {};
        }
        pos_ += size;
        return std::string(begin, size);
    }

    std::span<const std::uint8_t> body_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Writes the frame of any message, of either direction.
struct Encoder {
    FrameBytes& out;
    // Assigned only after finish(), so an encoding that throws leaves the caller's size as it was,
    // though the buffer may already hold part of a frame.
    std::size_t& size;

    void operator()(const Hello& m) const {
        FrameWriter w(out, Type::kHello);
        w.u8(m.version);
        size = w.finish();
    }
    void operator()(const Welcome& m) const {
        FrameWriter w(out, Type::kWelcome);
        w.u8(m.version);
        w.i32(m.socket);
        size = w.finish();
    }
    // No body fields: the frame is the bare header with a length of 0.
    void operator()(const Ping&) const { size = FrameWriter(out, Type::kPing).finish(); }
    void operator()(const Pong&) const { size = FrameWriter(out, Type::kPong).finish(); }
    void operator()(const Goodbye& m) const {
        FrameWriter w(out, Type::kGoodbye);
        w.u8(static_cast<std::uint8_t>(m.reason));
        size = w.finish();
    }
    void operator()(const Barcode& m) const {
        FrameWriter w(out, Type::kBarcode);
        w.rest(m.text, kMaxBarcode);
        size = w.finish();
    }
    void operator()(const Card& m) const {
        FrameWriter w(out, Type::kCard);
        w.i32(m.value);
        w.rest(m.text, kMaxCardText);
        size = w.finish();
    }
    void operator()(const Response& m) const {
        FrameWriter w(out, Type::kResponse);
        w.i32(m.code);
        size = w.finish();
    }
    void operator()(const ConfigReply& m) const {
        FrameWriter w(out, Type::kConfig);
        w.config(m.config);
        size = w.finish();
    }
    // Shares the layout with callers that hold two string views and have no Price to build.
    void operator()(const Price& m) const { size = writePriceFrame(out, m.line1, m.line2); }
    void operator()(const Display& m) const {
        size = writeDisplayFrame(out, m.line1, m.line2, m.time, m.mode);
    }
    void operator()(const ConfigRequest&) const {
        size = FrameWriter(out, Type::kConfigRequest).finish();
    }
    void operator()(const ConfigWrite& m) const {
        FrameWriter w(out, Type::kConfigWrite);
        w.config(m.config);
        size = w.finish();
    }
};

// Appends the frame of `message`; when encoding throws, `out` is left as it
// was.
template <typename Variant>
void append(std::vector<std::uint8_t>& out, const Variant& message) {
    // Built in a local buffer first, so a throw from the visit happens before the vector is
    // touched.
    FrameBytes frame;
    std::size_t size = 0;
    std::visit(Encoder{frame, size}, message);
    out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
}

// The checks of every frame, then its body: a type that `direction` accepts
// (else kUnknownType), a body within kMaxBody (else kOversize), and a body
// that `read` consumes whole and cleanly (else kMalformed). `read` reads the
// body of a type and returns its message, or nullopt for a type it has no
// layout for.
template <typename Variant, typename ReadBody>
std::optional<Variant> decode(Direction direction, std::uint8_t type,
                              std::span<const std::uint8_t> body, FrameError& error,
                              ReadBody read) {
    // Set in advance because it covers two exits: a type refused for this direction, and a `read`
    // that has no layout for the type.
    error = FrameError::kUnknownType;
    if (!acceptsType(direction, type)) return std::nullopt;
    if (body.size() > kMaxBody) {
        error = FrameError::kOversize;
        return std::nullopt;
    }
    BodyReader reader(body);
    std::optional<Variant> message = read(static_cast<Type>(type), reader);
    if (!message) return std::nullopt;
    // Catches bytes left over as well as failed reads: a PING with one body byte reads nothing,
    // leaves pos_ at 0 of 1 and is malformed.
    if (!reader.done()) {
        error = FrameError::kMalformed;
        return std::nullopt;
    }
    error = FrameError::kNone;
    return message;
}

// May return a message filled with zeros and empty texts after a failed read; decode() discards
// it, so the result means nothing until done() has been asked. A type added to acceptsType() needs
// a case here too, or it is still reported as unknown.
std::optional<TerminalMessage> readTerminalBody(Type type, BodyReader& r) {
    switch (type) {
        case Type::kHello:
            return Hello{r.u8()};
        case Type::kPing:
            return Ping{};
        case Type::kPong:
            return Pong{};
        case Type::kBarcode:
            return Barcode{r.rest(kMaxBarcode)};
        case Type::kCard: {
            Card m;
            m.value = r.i32();
            // Takes all that follows the four value bytes, so a body of exactly 4 bytes is a card
            // with an empty text.
            m.text = r.rest(kMaxCardText);
            return m;
        }
        case Type::kResponse:
            return Response{r.i32()};
        case Type::kConfig:
            return ConfigReply{r.config()};
        default:
            return std::nullopt;
    }
}

std::optional<ServerMessage> readServerBody(Type type, BodyReader& r) {
    switch (type) {
        case Type::kWelcome: {
            Welcome m;
            m.version = r.u8();
            m.socket = r.i32();
            return m;
        }
        case Type::kPing:
            return Ping{};
        case Type::kPong:
            return Pong{};
        case Type::kGoodbye:
            return Goodbye{static_cast<GoodbyeReason>(r.u8())};
        case Type::kPrice: {
            Price m;
            m.line1 = r.text8(kMaxLine);
            m.line2 = r.text8(kMaxLine);
            return m;
        }
        case Type::kDisplay: {
            Display m;
            m.line1 = r.text8(kMaxLine);
            m.line2 = r.text8(kMaxLine);
            m.time = r.u16();
            m.mode = r.i32();
            return m;
        }
        case Type::kConfigRequest:
            return ConfigRequest{};
        case Type::kConfigWrite:
            return ConfigWrite{r.config()};
        default:
            return std::nullopt;
    }
}

}  // namespace

bool acceptsType(Direction direction, std::uint8_t type) {
    // The byte comes straight from the peer and may match no enumerator; with no default case,
    // such a value drops out of the switch to the final false.
    switch (static_cast<Type>(type)) {
        case Type::kPing:
        case Type::kPong:
            return true;
        case Type::kHello:
        case Type::kBarcode:
        case Type::kCard:
        case Type::kResponse:
        case Type::kConfig:
            return direction == Direction::kToServer;
        case Type::kWelcome:
        case Type::kGoodbye:
        case Type::kPrice:
        case Type::kDisplay:
        case Type::kConfigRequest:
        case Type::kConfigWrite:
            return direction == Direction::kToTerminal;
    }
    return false;
}

const char* frameErrorName(FrameError error) {
    switch (error) {
        case FrameError::kNone:
            return "none";
        case FrameError::kUnknownType:
            return "unknown type";
        case FrameError::kOversize:
            return "oversized frame";
        case FrameError::kMalformed:
            return "malformed body";
    }
    return "?";
}

void appendFrame(std::vector<std::uint8_t>& out, const TerminalMessage& message) {
    append(out, message);
}

void appendFrame(std::vector<std::uint8_t>& out, const ServerMessage& message) {
    append(out, message);
}

// Only the first returned bytes of `out` belong to the frame; what lies beyond them is left from
// earlier use.
std::size_t writeFrame(FrameBytes& out, const ServerMessage& message) {
    std::size_t size = 0;
    std::visit(Encoder{out, size}, message);
    return size;
}

// Lines "AB" and "C" make the body 02 'A' 'B' 01 'C': 5 bytes, so 8 is returned. Throws when a
// line exceeds kMaxLine or holds a NUL.
std::size_t writePriceFrame(FrameBytes& out, std::string_view line1, std::string_view line2) {
    FrameWriter w(out, Type::kPrice);
    w.text8(line1, kMaxLine);
    w.text8(line2, kMaxLine);
    return w.finish();
}

// Besides the two lines the body takes 8 bytes: two lengths, two for time and four for mode. With
// both lines empty the frame is 11 bytes.
std::size_t writeDisplayFrame(FrameBytes& out, std::string_view line1, std::string_view line2,
                              std::uint16_t time, std::int32_t mode) {
    FrameWriter w(out, Type::kDisplay);
    w.text8(line1, kMaxLine);
    w.text8(line2, kMaxLine);
    w.u16(time);
    w.i32(mode);
    return w.finish();
}

std::optional<TerminalMessage> decodeTerminalMessage(std::uint8_t type,
                                                     std::span<const std::uint8_t> body,
                                                     FrameError& error) {
    return decode<TerminalMessage>(Direction::kToServer, type, body, error, readTerminalBody);
}

std::optional<ServerMessage> decodeServerMessage(std::uint8_t type,
                                                 std::span<const std::uint8_t> body,
                                                 FrameError& error) {
    return decode<ServerMessage>(Direction::kToTerminal, type, body, error, readServerBody);
}

}  // namespace tivalo::termlink::wire
