// Texts stored back to back in large blocks, each known by a 32-bit offset.
#ifndef TIVALO_CATALOGUE_TEXT_ARENA_H
#define TIVALO_CATALOGUE_TEXT_ARENA_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tivalo {

// Appending never moves what is stored, so the arena grows without copying
// and without knowing its final size. A text never spans two blocks; one
// longer than a block gets a block of its own. Offsets reach 4096 blocks
// (4 GiB of text of ordinary sizes). Not thread safe while appending;
// reading a finished arena is.
class TextArena {
public:
    static constexpr unsigned kBlockBits = 20;  // 1 MiB blocks
    static constexpr std::size_t kBlockSize = std::size_t(1) << kBlockBits;
    static constexpr std::size_t kMaxBlocks = std::size_t(1) << (32 - kBlockBits);

    // The offset of the stored copy of `text`; false when the arena is full.
    bool append(std::string_view text, std::uint32_t& offset) {
        if (text.empty()) {  // at() gives the empty text for length 0
            offset = 0;
            return true;
        }
        if (blocks_.empty() || capacity_ - used_ < text.size()) {
            if (blocks_.size() == kMaxBlocks) return false;
            capacity_ = std::max(kBlockSize, text.size());
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
            used_ = 0;
        }
        // used_ < kBlockSize here: a block larger than that holds one text.
        offset = static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockBits) | used_);
        std::memcpy(blocks_.back().get() + used_, text.data(), text.size());
        used_ += text.size();
        stored_ += text.size();
        return true;
    }

    std::string_view at(std::uint32_t offset, std::uint32_t length) const {
        if (length == 0) return {};
        return {blocks_[offset >> kBlockBits].get() + (offset & (kBlockSize - 1)), length};
    }

    // Bytes of the texts stored.
    std::size_t storedBytes() const { return stored_; }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t capacity_ = 0;  // of the last block
    std::size_t used_ = 0;      // in the last block
    std::size_t stored_ = 0;
};

}  // namespace tivalo

#endif
