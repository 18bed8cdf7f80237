/*
 * Cuts the input into pieces, feeds them to a FrameDecoder and passes each complete frame to
 * checkFrame, which decodes its message and encodes it again. A string from either function names
 * a broken rule and ends the run. Malformed input is not a failure in itself: a refusal only has
 * to carry a reason.
 */
#include "frame_fuzz.h"

#include <algorithm>
#include <span>
#include <vector>

#include "termlink/frame_decoder.h"
#include "termlink/protocol.h"

namespace tivalo::termlink::fuzz {
namespace {

// The message decoded from one frame re-encodes to the same bytes, or the
// frame is refused.
const char* checkFrame(wire::Direction direction, std::uint8_t type,
                       std::span<const std::uint8_t> body) {
    // The frame header is rebuilt as the type, then the body size with its low byte first: 300
    // bytes give 2C 01.
    std::vector<std::uint8_t> original = {type, static_cast<std::uint8_t>(body.size()),
                                          static_cast<std::uint8_t>(body.size() >> 8)};
    original.insert(original.end(), body.begin(), body.end());
    // Starts as kNone, so a refusal that sets no reason can be told apart.
    wire::FrameError error = wire::FrameError::kNone;
    std::vector<std::uint8_t> again;
    if (direction == wire::Direction::kToServer) {
        const auto message = wire::decodeTerminalMessage(type, body, error);
        if (!message)
            return error == wire::FrameError::kNone ? "refused without a reason" : nullptr;
        wire::appendFrame(again, *message);
    } else {
        const auto message = wire::decodeServerMessage(type, body, error);
        if (!message)
            return error == wire::FrameError::kNone ? "refused without a reason" : nullptr;
        wire::appendFrame(again, *message);
    }
    return again == original ? nullptr : "a decoded message does not re-encode to its bytes";
}

}  // namespace

const char* checkFrameStream(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return nullptr;
    const auto direction =
        (data[0] & 0x80) ? wire::Direction::kToTerminal : wire::Direction::kToServer;
    // The added 1 keeps the step above zero, without which the loop would not advance. A first
    // byte of 0x83 means kToTerminal in pieces of 4 bytes.
    const std::size_t piece = (data[0] & 0x7f) + 1;
    FrameDecoder decoder(direction);
    for (std::size_t pos = 1; pos < size; pos += piece) {
        std::span<const std::uint8_t> chunk(data + pos, std::min(piece, size - pos));
        // One piece may complete several frames, and a frame may span several pieces, so the
        // decoder lives outside both loops.
        while (!chunk.empty()) {
            const auto status = decoder.next(chunk);
            if (status == FrameDecoder::Status::kNeedMore) break;
            if (status == FrameDecoder::Status::kError) {
                if (decoder.error() == wire::FrameError::kNone) return "an error without a reason";
                // Offers the whole input again, first byte included: after an error, no bytes may
                // bring the decoder back.
                std::span<const std::uint8_t> more(data, size);
                if (decoder.next(more) != FrameDecoder::Status::kError) {
                    return "a failed decoder recovered";
                }
                return nullptr;
            }
            // Checked before checkFrame, which writes the size into just two bytes.
            if (decoder.body().size() > wire::kMaxBody) return "a frame over the limit";
            if (const char* broken = checkFrame(direction, decoder.type(), decoder.body())) {
                return broken;
            }
        }
    }
    return nullptr;
}

}  // namespace tivalo::termlink::fuzz
