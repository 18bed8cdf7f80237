// Unicode data the plain text helpers look up (generated; see the .cpp).
// Both tables are sorted by code point, without overlaps.
#ifndef TIVALO_COMMON_UNICODE_TABLES_H
#define TIVALO_COMMON_UNICODE_TABLES_H

#include <cstddef>
#include <cstdint>

namespace tivalo::unicode_tables {

// Simple case folding: the code points first, first + step, ... up to last
// fold to themselves plus delta. Code points in no run fold to themselves.
struct FoldRun {
    char32_t first;
    char32_t last;
    std::uint8_t step;
    std::int32_t delta;
};
extern const FoldRun kCaseFolding[];
extern const std::size_t kCaseFoldingSize;

// A code point that Windows-1252 lacks and the byte of the first character
// of its compatibility decomposition (NFKD), where the code page holds that
// character.
struct Closest {
    char32_t code;
    unsigned char byte;
};
extern const Closest kClosest1252[];
extern const std::size_t kClosest1252Size;

}  // namespace tivalo::unicode_tables

#endif
