// A QString's UTF-16 code units as the plain helpers take them.
#ifndef TIVALO_COMMON_UTF16_VIEW_H
#define TIVALO_COMMON_UTF16_VIEW_H

#include <QStringView>
#include <cstddef>
#include <string_view>

namespace tivalo {

// Valid while `text` is alive and unchanged.
inline std::u16string_view utf16View(QStringView text) {
    return {text.utf16(), static_cast<std::size_t>(text.size())};
}

}  // namespace tivalo

#endif
