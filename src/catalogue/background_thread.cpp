#include "catalogue/background_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tivalo::detail {

void becomeBackgroundThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    // PRIO_PROCESS with a thread id sets that thread alone. Never raises
    // it: a thread started below the background weight stays there.
    const auto self = static_cast<id_t>(gettid());
    if (getpriority(PRIO_PROCESS, self) < kBackgroundNice) {
        setpriority(PRIO_PROCESS, self, kBackgroundNice);
    }
}

}  // namespace tivalo::detail
