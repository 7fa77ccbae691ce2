#include "platform/linux/x11/x11_authority.h"

#include "platform/linux/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tavro::platform::linux_backend {
namespace {

// Authority files hold a few entries per display; this bounds a hostile one.
constexpr std::size_t kMaxAuthorityBytes = 1 << 20;
constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";

std::string authority_path() {
    if (const char* path = std::getenv("XAUTHORITY"); path != nullptr && path[0] != '\0') return path;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.Xauthority";
}

std::string read_bounded(const std::string& path) {
    if (path.empty()) return {};
    const OwnedFd file = keep_above_standard_streams(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return {};
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < kMaxAuthorityBytes) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Reads the file's big-endian fields one after another.
class EntryReader {
public:
    explicit EntryReader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<unsigned> number() {
        if (bytes_.size() < 2) return std::nullopt;
        const unsigned value = (static_cast<unsigned char>(bytes_[0]) << 8) | static_cast<unsigned char>(bytes_[1]);
        bytes_.remove_prefix(2);
        return value;
    }

    std::optional<std::string_view> counted() {
        const auto length = number();
        if (!length || bytes_.size() < *length) return std::nullopt;
        const std::string_view value = bytes_.substr(0, *length);
        bytes_.remove_prefix(*length);
        return value;
    }

private:
    std::string_view bytes_;
};

}  // namespace

std::optional<AuthorityCookie> find_authority_cookie(unsigned family, const std::string& address, int display) {
    const std::string bytes = read_bounded(authority_path());
    const std::string wanted_number = std::to_string(display);
    EntryReader reader(bytes);
    for (;;) {
        const auto entry_family = reader.number();
        const auto entry_address = reader.counted();
        const auto entry_number = reader.counted();
        const auto entry_name = reader.counted();
        const auto entry_data = reader.counted();
        if (!entry_family || !entry_address || !entry_number || !entry_name || !entry_data) return std::nullopt;
        const bool family_matches = *entry_family == kFamilyWild || (*entry_family == family && *entry_address == address);
        const bool number_matches = entry_number->empty() || *entry_number == wanted_number;
        if (family_matches && number_matches && *entry_name == kCookieName) {
            return AuthorityCookie{std::string(kCookieName), std::string(*entry_data)};
        }
    }
}

}  // namespace tavro::platform::linux_backend
