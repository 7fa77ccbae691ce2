// The live workers of this test process: worker programs in its process
// group, not zombies. The worker is no child of the host's, so its parent
// cannot tell; a test that counts them makes a group of its own first.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavro::test {

inline std::vector<pid_t> own_workers() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        char exe[4096] = {};
        const std::string dir = "/proc/" + std::to_string(pid);
        if (readlink((dir + "/exe").c_str(), exe, sizeof exe - 1) <= 0) continue;
        if (std::string(exe).find("/tavro-vision-worker") == std::string::npos || getpgid(pid) != getpgrp()) continue;
        std::ifstream stat_file(dir + "/stat");
        const std::string stat{std::istreambuf_iterator<char>(stat_file), {}};
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

}  // namespace tavro::test
