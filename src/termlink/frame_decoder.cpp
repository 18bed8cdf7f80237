/*
 * Gathers header bytes singly and copies the body in bulk, keeping all progress in members so that
 * a frame may arrive split over any number of calls.
 */
#include "termlink/frame_decoder.h"

#include <algorithm>

namespace tivalo::termlink {

FrameDecoder::Status FrameDecoder::next(std::span<const std::uint8_t>& data) {
    if (error_ != wire::FrameError::kNone) return Status::kError;
    if (complete_) {
        complete_ = false;
        headerHave_ = 0;
        bodyHave_ = 0;
        bodySize_ = 0;
    }
    while (headerHave_ < wire::kHeaderSize) {
        if (data.empty()) return Status::kNeedMore;
        header_[headerHave_++] = data.front();
        data = data.subspan(1);
        if (headerHave_ == 1 && !wire::acceptsType(direction_, header_[0])) {
            error_ = wire::FrameError::kUnknownType;
            return Status::kError;
        }
        if (headerHave_ == wire::kHeaderSize) {
            // Low byte first: length bytes 0x2C, 0x01 give 0x012C = 300.
            bodySize_ = static_cast<std::size_t>(header_[1] | (header_[2] << 8));
            if (bodySize_ > wire::kMaxBody) {
                error_ = wire::FrameError::kOversize;
                return Status::kError;
            }
            // The buffer only grows and is reused, so bodySize_, not body_.size(), marks where the
            // frame ends.
            if (body_.size() < bodySize_) body_.resize(bodySize_);
        }
    }
    // A zero-length body takes nothing here and completes the frame even when data is already
    // empty.
    const std::size_t take = std::min(bodySize_ - bodyHave_, data.size());
    std::copy_n(data.begin(), take, body_.begin() + static_cast<std::ptrdiff_t>(bodyHave_));
    bodyHave_ += take;
    data = data.subspan(take);
    if (bodyHave_ < bodySize_) return Status::kNeedMore;
    complete_ = true;
    return Status::kFrame;
}

}  // namespace tivalo::termlink
