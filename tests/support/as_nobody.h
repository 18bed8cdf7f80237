// Runs a piece of a test as the account nobody, for the permission checks
// that root passes all of.
#ifndef TIVALO_TESTS_SUPPORT_AS_NOBODY_H
#define TIVALO_TESTS_SUPPORT_AS_NOBODY_H

#include <sys/types.h>

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace tivalo {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// What the body run as nobody returned, or why it did not run.
struct NobodyRun {
    QString failure;     // "" when the body ran and returned
    std::string result;  // what it returned
};

// Forks a child that takes `groups` as its other groups, becomes nobody
// (uid 65534, gid `group`: nogroup unless said), checks that it cannot
// become root again, runs `body` and sends its result back through a pipe;
// waits for it. A body that throws std::exception gives its message as the
// failure. Needs root.
NobodyRun runAsNobody(const std::vector<gid_t>& groups, const std::function<std::string()>& body,
                      gid_t group = kNogroup);

}  // namespace tivalo

#endif
