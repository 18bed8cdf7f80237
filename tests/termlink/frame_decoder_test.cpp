/*
 * Checks the incremental decoder through the span given to next(), which moves past the bytes it
 * used and reports a frame, a need for more input or an error. decodeAll() runs that loop over a
 * stream cut into chunks and copies out each frame, so results can be compared across chunk sizes.
 * Other tests call next() directly, to see how many bytes were read, which error was stored and
 * whether the decoder stands inside a frame. Each test builds its own decoder, because an error is
 * permanent for the instance and the direction decides which types it takes.
 */
#include "termlink/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tivalo::termlink {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = FrameDecoder::Status;

struct Frame {
    std::uint8_t type;
    Bytes body;
    bool operator==(const Frame&) const = default;
};

// Feeds `stream` in chunks of `chunk` bytes; the frames decoded, and whether
// the decoder failed.
std::vector<Frame> decodeAll(const Bytes& stream, std::size_t chunk, bool* failed = nullptr) {
    // The direction is fixed, so a stream of server messages fails here;
    // EachSideTakesOnlyItsOwnTypes relies on that.
    FrameDecoder decoder(wire::Direction::kToServer);
    std::vector<Frame> frames;
    // `chunk` must be above zero, or `pos` never advances. The last piece may be shorter: 10 bytes
    // in chunks of 4 give 4, 4 and 2.
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
        std::span<const std::uint8_t> data(stream.data() + pos,
                                           std::min(chunk, stream.size() - pos));
        // One chunk can hold several frames, so next() is called until the span is used up.
        while (!data.empty()) {
            const Status status = decoder.next(data);
            if (status == Status::kError) {
                if (failed) *failed = true;
                return frames;
            }
            // The unfinished frame stays in the decoder, which outlives the chunk, and the next
            // chunk continues it.
            if (status == Status::kNeedMore) break;
            frames.push_back({decoder.type(), Bytes(decoder.body().begin(), decoder.body().end())});
        }
    }
    if (failed) *failed = false;
    return frames;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FrameDecoder, GivesTheSameFramesHoweverTheStreamIsCut) {
    const Bytes stream = join({
        wire::encodeFrame(wire::TerminalMessage{wire::Hello{}}),
        wire::encodeFrame(wire::TerminalMessage{wire::Ping{}}),
        wire::encodeFrame(
            wire::TerminalMessage{wire::Barcode{std::string(wire::kMaxBarcode, '7')}}),
        wire::encodeFrame(wire::TerminalMessage{wire::Response{5}}),
    });
    const std::vector<Frame> whole = decodeAll(stream, stream.size());
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[2].body.size(), wire::kMaxBarcode);
    // The hello frame is 4 bytes and the ping 3, so chunks of 4 and 7 end exactly on a frame
    // boundary while 1 and 2 cut through the 3-byte headers.
    for (std::size_t chunk : {1, 2, 3, 4, 5, 7, 64, 1023, 1024, 1025, 2048}) {
        EXPECT_EQ(decodeAll(stream, chunk), whole) << "chunk " << chunk;
    }
}

TEST(FrameDecoder, RefusesAnUnknownTypeAtItsFirstByte) {
    FrameDecoder decoder(wire::Direction::kToServer);
    const Bytes stream = {0x20, 0x01, 0x00, 'x'};  // a type only the server sends
    std::span<const std::uint8_t> data(stream);
    EXPECT_EQ(decoder.next(data), Status::kError);
    EXPECT_EQ(decoder.error(), wire::FrameError::kUnknownType);
    EXPECT_EQ(data.size(), 3u) << "only the type byte was read";
}

TEST(FrameDecoder, RefusesAnOversizeBodyBeforeWaitingForIt) {
    FrameDecoder decoder(wire::Direction::kToServer);
    // The length is little-endian: 0x01, 0x04 is 0x0401, one above the limit. No body byte
    // follows, so the error must come from the header alone.
    const Bytes header = {0x10, 0x01, 0x04};  // body length 1025
    std::span<const std::uint8_t> data(header);
    EXPECT_EQ(decoder.next(data), Status::kError);
    EXPECT_EQ(decoder.error(), wire::FrameError::kOversize);
}

TEST(FrameDecoder, TakesABodyOfExactlyTheLimit) {
    Bytes stream = {0x10, 0x00, 0x04};  // body length 1024
    stream.resize(stream.size() + wire::kMaxBody, '1');
    // Starts as true so that only decodeAll() reaching its end can clear it.
    bool failed = true;
    const auto frames = decodeAll(stream, 100, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body.size(), wire::kMaxBody);
}

TEST(FrameDecoder, TellsWhenItStopsInsideAFrame) {
    FrameDecoder decoder(wire::Direction::kToServer);
    EXPECT_FALSE(decoder.midFrame());
    const Bytes frame = wire::encodeFrame(wire::TerminalMessage{wire::Barcode{"12"}});
    // Stops one byte short: the frame has 3 header and 2 text bytes, so `i` runs from 0 to 3, and
    // the decoder is still inside the frame once the header is complete.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        std::span<const std::uint8_t> one(&frame[i], 1);
        EXPECT_EQ(decoder.next(one), Status::kNeedMore);
        EXPECT_TRUE(decoder.midFrame()) << "after byte " << i;
    }
    std::span<const std::uint8_t> last(&frame.back(), 1);
    EXPECT_EQ(decoder.next(last), Status::kFrame);
    EXPECT_FALSE(decoder.midFrame());
}

TEST(FrameDecoder, StaysFailedAfterAnError) {
    FrameDecoder decoder(wire::Direction::kToServer);
    const Bytes garbage = {0xff};
    std::span<const std::uint8_t> data(garbage);
    EXPECT_EQ(decoder.next(data), Status::kError);
    const Bytes good = wire::encodeFrame(wire::TerminalMessage{wire::Ping{}});
    std::span<const std::uint8_t> more(good);
    EXPECT_EQ(decoder.next(more), Status::kError);
}

TEST(FrameDecoder, EachSideTakesOnlyItsOwnTypes) {
    const Bytes price = wire::encodeFrame(wire::ServerMessage{wire::Price{"a", "b"}});
    bool failed = false;
    decodeAll(price, price.size(), &failed);
    EXPECT_TRUE(failed) << "the server does not take a PRICE";

    FrameDecoder terminal(wire::Direction::kToTerminal);
    std::span<const std::uint8_t> data(price);
    EXPECT_EQ(terminal.next(data), Status::kFrame);
}

}  // namespace
}  // namespace tivalo::termlink
