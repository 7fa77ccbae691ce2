// Stand-ins for a host's colour callbacks: each records what it receives.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavro_vision.h"

namespace tavro::fakes {

struct Delivery {
    double native[3];
    double srgb[3];
    int32_t status;
    std::string name;  // copied during the call: the library's text is gone afterwards
    bool on_main_thread;
};

inline std::vector<Delivery> first_deliveries;
inline std::vector<Delivery> second_deliveries;
// What tavro_sample_color returned when restarting_callback called it.
inline std::vector<int32_t> results_inside_callback;

inline void record(std::vector<Delivery>& into, double nr, double ng, double nb, double sr, double sg, double sb,
                   int32_t status, const char* name) {
    into.push_back({{nr, ng, nb}, {sr, sg, sb}, status, name, gettid() == getpid()});
}

inline void first_callback(double nr, double ng, double nb, double sr, double sg, double sb, int32_t status,
                           const char* name) {
    record(first_deliveries, nr, ng, nb, sr, sg, sb, status, name);
}

inline void second_callback(double nr, double ng, double nb, double sr, double sg, double sb, int32_t status,
                            const char* name) {
    record(second_deliveries, nr, ng, nb, sr, sg, sb, status, name);
}

// Records like first_callback, then starts the next pick from inside the callback.
inline void restarting_callback(double nr, double ng, double nb, double sr, double sg, double sb, int32_t status,
                                const char* name) {
    record(first_deliveries, nr, ng, nb, sr, sg, sb, status, name);
    results_inside_callback.push_back(tavro_sample_color(&second_callback));
}

}  // namespace tavro::fakes
