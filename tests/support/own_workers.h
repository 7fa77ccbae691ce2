// The live workers of this test process: worker programs in its process
// group, not zombies, their host watchers left out. The worker is no child
// of the host's, so its parent cannot tell; a test that counts them makes a
// group of its own first.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tavro::test {

inline std::string read_proc_file(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

inline std::vector<pid_t> own_workers() {
    std::vector<pid_t> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return found;
    while (const dirent* entry = readdir(proc.get())) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        char exe[4096] = {};
        const std::string dir = "/proc/" + std::to_string(pid);
        if (readlink((dir + "/exe").c_str(), exe, sizeof exe - 1) <= 0) continue;
        if (std::string(exe).find("/tavro-vision-worker") == std::string::npos || getpgid(pid) != getpgrp()) continue;
        // A worker's host watcher runs the same program but is no worker.
        if (read_proc_file(dir + "/comm") == "tavro-watcher\n") continue;
        const std::string stat = read_proc_file(dir + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0) found.push_back(pid);
    }
    return found;
}

}  // namespace tavro::test
