// The catalogue's own threads: the reload's (its queries and the build of
// the rows) and the release of the old rows. They do seconds of work while
// the terminals go on scanning, so when the CPUs are short the threads that
// answer the terminals (the GUI thread's poll, the terminal library's) come
// first.
#ifndef TIVALO_CATALOGUE_BACKGROUND_THREAD_H
#define TIVALO_CATALOGUE_BACKGROUND_THREAD_H

#include <cstddef>

namespace tivalo {

// The nice value of a background thread: it gets about a tenth of a CPU
// beside a busy thread of the ordinary weight, and the whole CPU when that
// one waits.
inline constexpr int kBackgroundNice = 10;

namespace detail {
void becomeBackgroundThread(const char* name);
}

// Lowers the calling thread to kBackgroundNice, a thread's own scheduling
// weight on Linux, and names it `name` (as ps and top show it; the kernel
// refuses a name of over 15 bytes). Either may fail (a nice already above,
// say); the thread works as before then.
template <std::size_t N>
void becomeBackgroundThread(const char (&name)[N]) {
    static_assert(N <= 16, "a thread's name has at most 15 bytes");
    detail::becomeBackgroundThread(name);
}

}  // namespace tivalo

#endif
