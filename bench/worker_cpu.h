// The CPU and memory of the library's worker, read from /proc, for the
// figures that count the worker with its host. The worker is not the host's
// child: it is found as a worker program in the host's process group, so a
// benchmark makes a group of its own first.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavro::bench {

inline std::string read_proc_file(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The live workers of this process group.
inline std::vector<std::string> worker_pids() {
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        char exe[4096] = {};
        if (readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1) <= 0) continue;
        if (std::string(exe).find("/tavro-vision-worker") != std::string::npos && getpgid(pid) == getpgrp())
            found.push_back(std::to_string(pid));
    }
    if (proc) closedir(proc);
    return found;
}

// User and system CPU of a process from /proc/PID/stat, in milliseconds.
inline double process_cpu_ms(const std::string& pid) {
    const std::string stat = read_proc_file("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU of this process group's live workers, in milliseconds.
inline double workers_cpu_ms() {
    double total = 0;
    for (const std::string& pid : worker_pids()) total += process_cpu_ms(pid);
    return total;
}

// A /proc/PID/status field in kB, -1 when missing.
inline long status_kb(const std::string& pid, const std::string& field) {
    std::istringstream status(read_proc_file("/proc/" + pid + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

}  // namespace tavro::bench
