// Splits a byte stream into frames.
//
// The header is checked as soon as its three bytes are in: a type the
// receiving side does not accept, or a body length above wire::kMaxBody,
// fails at once, before any body byte is awaited. The decoder holds at most
// one frame (kMaxFrame bytes). After an error it stays failed.
//
// Not thread safe; one decoder per connection.
#ifndef TIVALO_TERMLINK_FRAME_DECODER_H
#define TIVALO_TERMLINK_FRAME_DECODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "termlink/protocol.h"

namespace tivalo::termlink {

class FrameDecoder {
public:
    enum class Status { kNeedMore, kFrame, kError };

    explicit FrameDecoder(wire::Direction direction) : direction_(direction) {}

    // Consumes bytes from the front of `data` (advancing it) until one frame
    // is complete (kFrame: type() and body() describe it until the next
    // call), an error is found (kError: error() tells which), or `data` is
    // used up (kNeedMore).
    Status next(std::span<const std::uint8_t>& data);

    std::uint8_t type() const { return header_[0]; }
    std::span<const std::uint8_t> body() const { return {body_.data(), bodySize_}; }
    wire::FrameError error() const { return error_; }

    // True when part of a frame has been read but not all of it.
    bool midFrame() const { return headerHave_ > 0 && !complete_; }

private:
    wire::Direction direction_;
    std::array<std::uint8_t, wire::kHeaderSize> header_{};
    std::size_t headerHave_ = 0;
    std::vector<std::uint8_t> body_;
    std::size_t bodySize_ = 0;
    std::size_t bodyHave_ = 0;
    bool complete_ = false;
    wire::FrameError error_ = wire::FrameError::kNone;
};

}  // namespace tivalo::termlink

#endif
