// Prints the settings file the running executable reads; with
// --remove-self, after removing its own file, as an upgrade does to a
// program that runs.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/text/settings_location.h"

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--remove-self") == 0) {
        std::error_code error;
        std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe"), error);
        if (error) return 2;
    }
    std::printf("%s\n", tivalo::settingsFileBesideExecutable().c_str());
    return 0;
}
