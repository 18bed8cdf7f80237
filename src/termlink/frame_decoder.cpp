#include "termlink/frame_decoder.h"

#include <algorithm>

namespace tivalo::termlink {

FrameDecoder::Status FrameDecoder::next(std::span<const std::uint8_t>& data) {
    if (error_ != wire::FrameError::kNone) return Status::kError;
    if (complete_) {
        complete_ = false;
        header_have_ = 0;
        body_have_ = 0;
        body_size_ = 0;
    }
    while (header_have_ < wire::kHeaderSize) {
        if (data.empty()) return Status::kNeedMore;
        header_[header_have_++] = data.front();
        data = data.subspan(1);
        if (header_have_ == 1 && !wire::acceptsType(direction_, header_[0])) {
            error_ = wire::FrameError::kUnknownType;
            return Status::kError;
        }
        if (header_have_ == wire::kHeaderSize) {
            body_size_ = static_cast<std::size_t>(header_[1] | (header_[2] << 8));
            if (body_size_ > wire::kMaxBody) {
                error_ = wire::FrameError::kOversize;
                return Status::kError;
            }
            if (body_.size() < body_size_) body_.resize(body_size_);
        }
    }
    const std::size_t take = std::min(body_size_ - body_have_, data.size());
    std::copy_n(data.begin(), take, body_.begin() + static_cast<std::ptrdiff_t>(body_have_));
    body_have_ += take;
    data = data.subspan(take);
    if (body_have_ < body_size_) return Status::kNeedMore;
    complete_ = true;
    return Status::kFrame;
}

}  // namespace tivalo::termlink
