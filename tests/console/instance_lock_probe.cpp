// A console start as far as its instance lock: takes the lock of the
// settings file argv[1] with the mode argv[2] and prints the outcome, one
// line ("held", "taken <pid> <mode>" or "unavailable"), then the text the
// console would show or log. With "hold" as argv[3], a held lock is kept
// until standard input ends; with "spawn", a held lock is followed by a
// start of "sleep 60", as a console starts a program, whose process id
// follows "held", and the probe ends at once while that program runs on.
#include <spawn.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "console/instance_lock.h"

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: instance_lock_probe SETTINGS MODE [hold]\n");
        return 2;
    }
    using tivalo::InstanceLock;
    const InstanceLock::Result result =
        InstanceLock::acquire(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    const bool spawn = argc > 3 && std::strcmp(argv[3], "spawn") == 0;
    switch (result.state) {
        case InstanceLock::Result::kHeld:
            if (spawn) {
                char sleep[] = "sleep";
                char seconds[] = "60";
                char* arguments[] = {sleep, seconds, nullptr};
                pid_t child = 0;
                if (::posix_spawnp(&child, "sleep", nullptr, nullptr, arguments, environ) != 0)
                    return 3;
                std::printf("held %lld\n", static_cast<long long>(child));
                break;
            }
            std::printf("held\n");
            break;
        case InstanceLock::Result::kTakenByOther:
            std::printf("taken %lld %s\n%s\n", static_cast<long long>(result.otherPid),
                        qPrintable(result.otherMode),
                        InstanceLock::alreadyRunningText(result).toUtf8().constData());
            break;
        case InstanceLock::Result::kFree:
            std::printf("free\n");
            break;
        case InstanceLock::Result::kUnavailable:
            std::printf("unavailable\n%s\n", result.why.toUtf8().constData());
            break;
    }
    std::fflush(stdout);
    if (result.state == InstanceLock::Result::kHeld && argc > 3 &&
        std::strcmp(argv[3], "hold") == 0) {
        while (std::getchar() != EOF) {
        }
    }
    return result.state == InstanceLock::Result::kTakenByOther ? 1 : 0;
}
