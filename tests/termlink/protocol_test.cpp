// Known-answer vectors of every message, and the bodies that must be refused.
#include "termlink/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tivalo::termlink::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that one list can mix numbers and character literals; each value is cut to its low
// 8 bits.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// `head` is taken by value and extended, so calls nest: the PRICE vector's inner call ends with
// the second line's length byte, 0x0e, and the outer call adds its 14 characters.
Bytes withText(Bytes head, const std::string& text, Bytes tail = {}) {
    head.insert(head.end(), text.begin(), text.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::string hex(const Bytes& data) {
    std::string out;
    // Two digits, a space and the terminating NUL that snprintf writes.
    char byte[4];
    for (std::uint8_t b : data) {
        std::snprintf(byte, sizeof byte, "%02x ", b);
        out += byte;
    }
    return out;
}

// Its encoded body is 9 bytes: a length byte and '1' for the server, six zero lengths for the
// empty texts, and one byte of time.
TerminalConfig smallConfig() {
    TerminalConfig c;
    c.server = "1";
    c.time = 5;
    return c;
}

// `frame` is the whole frame with its header. The same row serves both ways: `message` must encode
// to it, and it must decode back to `message`.
struct TerminalVector {
    const char* name;
    TerminalMessage message;
    Bytes frame;
};

// The length field counts the body alone: the card's 7 is a 4-byte value and 3 characters. Numbers
// are little-endian two's complement, so 390, which is 0x186, becomes 86 01 00 00, and -2 becomes
// fe ff ff ff.
const TerminalVector kTerminalVectors[] = {
    {"hello", Hello{1}, bytes({0x01, 0x01, 0x00, 0x01})},
    {"ping", Ping{}, bytes({0x03, 0x00, 0x00})},
    {"pong", Pong{}, bytes({0x04, 0x00, 0x00})},
    {"barcode", Barcode{"789"}, bytes({0x10, 0x03, 0x00, '7', '8', '9'})},
    {"empty barcode", Barcode{""}, bytes({0x10, 0x00, 0x00})},
    {"card", Card{1, "123"}, bytes({0x11, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, '1', '2', '3'})},
    {"response", Response{390}, bytes({0x12, 0x04, 0x00, 0x86, 0x01, 0x00, 0x00})},
    {"negative response", Response{-2}, bytes({0x12, 0x04, 0x00, 0xfe, 0xff, 0xff, 0xff})},
    {"config reply", ConfigReply{smallConfig()},
     bytes({0x13, 0x09, 0x00, 0x01, '1', 0, 0, 0, 0, 0, 0, 0x05})},
};

struct ServerVector {
    const char* name;
    ServerMessage message;
    Bytes frame;
};

// Each line of text carries a one-byte length before it. The first price's body is 1 + 7 + 1 + 14
// = 23 bytes, hence 0x17; the display's is two 2-byte lines, a 2-byte time and a 4-byte mode,
// hence 0x0a.
const ServerVector kServerVectors[] = {
    {"welcome", Welcome{1, 7}, bytes({0x02, 0x05, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00})},
    {"ping", Ping{}, bytes({0x03, 0x00, 0x00})},
    {"pong", Pong{}, bytes({0x04, 0x00, 0x00})},
    {"goodbye", Goodbye{GoodbyeReason::kServerFull}, bytes({0x05, 0x01, 0x00, 0x01})},
    {"price", Price{"PRODUTO", "NAO LOCALIZADO"},
     withText(withText(bytes({0x20, 0x17, 0x00, 0x07}), "PRODUTO", bytes({0x0e})),
              "NAO LOCALIZADO")},
    {"price in 1252", Price{"CAF\xe9", ""},
     bytes({0x20, 0x06, 0x00, 0x04, 'C', 'A', 'F', 0xe9, 0x00})},
    {"display", Display{"A", "B", 10, 1},
     bytes({0x21, 0x0a, 0x00, 0x01, 'A', 0x01, 'B', 0x0a, 0x00, 0x01, 0x00, 0x00, 0x00})},
    {"config request", ConfigRequest{}, bytes({0x22, 0x00, 0x00})},
    {"config write", ConfigWrite{smallConfig()},
     bytes({0x23, 0x09, 0x00, 0x01, '1', 0, 0, 0, 0, 0, 0, 0x05})},
};

TEST(Protocol, TerminalMessagesMatchTheirKnownBytes) {
    for (const auto& v : kTerminalVectors) {
        SCOPED_TRACE(v.name);
        const Bytes frame = encodeFrame(v.message);
        // Compared as hex text so that a mismatch prints the bytes in wire order.
        EXPECT_EQ(hex(frame), hex(v.frame));
        FrameError error = FrameError::kNone;
        // Decodes the expected bytes and not the encoder's output, so a mistake made alike in both
        // directions cannot cancel out. The type is passed apart from the body, whose span starts
        // after the header.
        const auto decoded =
            decodeTerminalMessage(v.frame[0], std::span(v.frame).subspan(kHeaderSize), error);
        // Must be an ASSERT, because the next check dereferences the result.
        ASSERT_TRUE(decoded) << frameErrorName(error);
        EXPECT_TRUE(*decoded == v.message);
    }
}

TEST(Protocol, ServerMessagesMatchTheirKnownBytes) {
    for (const auto& v : kServerVectors) {
        SCOPED_TRACE(v.name);
        const Bytes frame = encodeFrame(v.message);
        EXPECT_EQ(hex(frame), hex(v.frame));
        FrameError error = FrameError::kNone;
        const auto decoded =
            decodeServerMessage(v.frame[0], std::span(v.frame).subspan(kHeaderSize), error);
        ASSERT_TRUE(decoded) << frameErrorName(error);
        EXPECT_TRUE(*decoded == v.message);
    }
}

TEST(Protocol, TextsAtTheirLimitsRoundTrip) {
    TerminalConfig full;
    // The fill byte 0xff lies outside ASCII, so the round trip also shows that text bytes pass
    // through unchanged.
    for (std::string* text : {&full.server, &full.client, &full.mask, &full.text1, &full.text2,
                              &full.text3, &full.text4}) {
        *text = std::string(kMaxConfigText, '\xff');
    }
    full.time = 255;
    // The display carries the extremes of its numeric fields: 65535 fills the 2-byte time, and -1
    // needs the sign of the 4-byte mode.
    const std::vector<ServerMessage> server = {
        Price{std::string(kMaxLine, 'a'), std::string(kMaxLine, '\x80')},
        Display{std::string(kMaxLine, 'x'), std::string(kMaxLine, 'y'), 65535, -1},
        ConfigWrite{full},
    };
    for (const auto& message : server) {
        const Bytes frame = encodeFrame(message);
        FrameError error = FrameError::kNone;
        const auto decoded = decodeServerMessage(frame[0], std::span(frame).subspan(3), error);
        ASSERT_TRUE(decoded) << hex(frame);
        EXPECT_TRUE(*decoded == message);
    }
    const std::vector<TerminalMessage> terminal = {
        Barcode{std::string(kMaxBarcode, '9')},
        Card{INT32_MIN, std::string(kMaxCardText, 'c')},
        ConfigReply{full},
    };
    for (const auto& message : terminal) {
        const Bytes frame = encodeFrame(message);
        // Texts at their limits must still leave the frame within its own limit, or a message
        // could be encoded that the receiver then refuses as oversize.
        EXPECT_LE(frame.size(), kMaxFrame);
        FrameError error = FrameError::kNone;
        const auto decoded = decodeTerminalMessage(frame[0], std::span(frame).subspan(3), error);
        ASSERT_TRUE(decoded) << hex(frame);
        EXPECT_TRUE(*decoded == message);
    }
}

// `body` has no header: the type goes to the decoder as a separate argument, so these rows test
// the body rules without any framing.
struct Refusal {
    const char* name;
    std::uint8_t type;
    Bytes body;
    FrameError error;
};

// Bodies the server must refuse, each with the reason it gives.
const Refusal kServerRefuses[] = {
    {"unknown type", 0x7f, {}, FrameError::kUnknownType},
    {"type zero", 0x00, {}, FrameError::kUnknownType},
    {"a type only the server sends", 0x20, bytes({0, 0}), FrameError::kUnknownType},
    {"hello without version", 0x01, {}, FrameError::kMalformed},
    {"hello with a spare byte", 0x01, bytes({1, 0}), FrameError::kMalformed},
    {"ping with a body", 0x03, bytes({0}), FrameError::kMalformed},
    {"barcode with a NUL", 0x10, bytes({'7', 0, '9'}), FrameError::kMalformed},
    {"barcode one byte too long", 0x10, Bytes(kMaxBarcode + 1, '1'), FrameError::kMalformed},
    {"card without its value", 0x11, bytes({1, 0, 0}), FrameError::kMalformed},
    {"card text with a NUL", 0x11, bytes({1, 0, 0, 0, 'a', 0}), FrameError::kMalformed},
    {"short response", 0x12, bytes({1, 0, 0}), FrameError::kMalformed},
    {"long response", 0x12, bytes({1, 0, 0, 0, 0}), FrameError::kMalformed},
    {"config text past the body", 0x13, bytes({5, 'a', 'b'}), FrameError::kMalformed},
    {"config text of 22 bytes", 0x13,
     withText(bytes({22}), std::string(22, 'a'), bytes({0, 0, 0, 0, 0, 0, 5})),
     FrameError::kMalformed},
    {"config without its time", 0x13, bytes({0, 0, 0, 0, 0, 0, 0}), FrameError::kMalformed},
    {"config with a spare byte", 0x13, bytes({0, 0, 0, 0, 0, 0, 0, 5, 5}), FrameError::kMalformed},
    {"body over the limit", 0x10, Bytes(kMaxBody + 1, '1'), FrameError::kOversize},
};

TEST(Protocol, ServerRefusesBadBodies) {
    for (const auto& r : kServerRefuses) {
        SCOPED_TRACE(r.name);
        // Starts as kNone, so a match below proves that the decoder set the reason itself.
        FrameError error = FrameError::kNone;
        EXPECT_FALSE(decodeTerminalMessage(r.type, r.body, error));
        // One side is made a std::string so that the characters are compared and not two pointers;
        // a failure then prints the names.
        EXPECT_EQ(frameErrorName(error), std::string(frameErrorName(r.error)));
    }
}

// Several bodies stop where a field is due: {1, 'a'} ends before the second line's length byte,
// and {0, 0, 5, 0} holds two empty lines and a time of 5 but no mode.
const Refusal kTerminalRefuses[] = {
    {"a type only terminals send", 0x10, bytes({'1'}), FrameError::kUnknownType},
    {"short welcome", 0x02, bytes({1, 0, 0}), FrameError::kMalformed},
    {"line of 101 bytes", 0x20, withText(bytes({101}), std::string(101, 'a'), bytes({0})),
     FrameError::kMalformed},
    {"price without its second line", 0x20, bytes({1, 'a'}), FrameError::kMalformed},
    {"display without its mode", 0x21, bytes({0, 0, 5, 0}), FrameError::kMalformed},
    {"goodbye without reason", 0x05, {}, FrameError::kMalformed},
};

TEST(Protocol, TerminalRefusesBadBodies) {
    for (const auto& r : kTerminalRefuses) {
        SCOPED_TRACE(r.name);
        FrameError error = FrameError::kNone;
        EXPECT_FALSE(decodeServerMessage(r.type, r.body, error));
        EXPECT_EQ(frameErrorName(error), std::string(frameErrorName(r.error)));
    }
}

TEST(Protocol, EncoderRefusesTextsOverTheirLimits) {
    // The display's first line is valid and its second is not, so the refusal comes from a later
    // field. The last price gives its length, 3, because a std::string built from the literal
    // alone would end at the NUL.
    const std::vector<ServerMessage> bad_server = {
        Price{std::string(kMaxLine + 1, 'a'), ""},
        Display{"", std::string(kMaxLine + 1, 'a'), 0, 1},
        Price{std::string("a\0b", 3), ""},
    };
    for (const auto& message : bad_server) {
        // The byte already in the buffer shows that a refusal neither clears it nor leaves part of
        // a frame behind it.
        Bytes out = bytes({0xaa});
        EXPECT_THROW(appendFrame(out, message), std::invalid_argument);
        EXPECT_EQ(out, bytes({0xaa})) << "a refused message leaves the buffer as it was";
    }
    EXPECT_THROW(encodeFrame(TerminalMessage{Barcode{std::string(kMaxBarcode + 1, '1')}}),
                 std::invalid_argument);
    // Only one of the seven texts is too long, which must be enough to refuse the whole config.
    TerminalConfig config;
    config.text4 = std::string(kMaxConfigText + 1, 't');
    EXPECT_THROW(encodeFrame(TerminalMessage{ConfigReply{config}}), std::invalid_argument);
}

}  // namespace
}  // namespace tivalo::termlink::wire
