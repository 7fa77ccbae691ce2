#include "host/x11/x11_authority.h"

#include "protocol/descriptors.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";
// Authority files hold a few entries per display; this bounds a hostile one.
constexpr long kMaxAuthorityBytes = 1 << 20;

// The file X clients read. Not XauFileName: it writes the name into one
// buffer of libXau's for every caller, the host's own Xlib included, so a
// call from a thread of ours could race with the host's.
std::string authority_path() {
    if (const char* path = std::getenv("XAUTHORITY"); path != nullptr && path[0] != '\0') return path;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.Xauthority";
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DisposeAuth {
    void operator()(Xauth* entry) const { XauDisposeAuth(entry); }
};

std::string_view field(const char* data, unsigned short length) {
    return data == nullptr ? std::string_view() : std::string_view(data, length);
}

}  // namespace

std::optional<AuthorityCookie> find_authority_cookie(unsigned family, const std::string& address, int display) {
    // Opened by the library, so that the file too follows its descriptor
    // rule (above 2, closed on exec); libXau reads the entries from it.
    const std::string path = authority_path();
    if (path.empty()) return std::nullopt;
    protocol::OwnedFd descriptor = protocol::keep_above_standard_streams(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!descriptor) return std::nullopt;
    const std::unique_ptr<std::FILE, CloseFile> file(fdopen(descriptor.get(), "rb"));
    if (!file) return std::nullopt;
    descriptor.release();

    // The entry XauGetBestAuthByAddr would choose for this one kind of
    // cookie: the first of this family and address, or a wildcard, for this
    // display number or for any.
    const std::string number = std::to_string(display);
    while (std::ftell(file.get()) < kMaxAuthorityBytes) {
        const std::unique_ptr<Xauth, DisposeAuth> entry(XauReadAuth(file.get()));
        if (!entry) return std::nullopt;
        const bool address_matches =
            entry->family == kFamilyWild ||
            (entry->family == family && field(entry->address, entry->address_length) == address);
        const bool number_matches = entry->number_length == 0 || field(entry->number, entry->number_length) == number;
        if (address_matches && number_matches && field(entry->name, entry->name_length) == kCookieName) {
            return AuthorityCookie{std::string(kCookieName), std::string(field(entry->data, entry->data_length))};
        }
    }
    return std::nullopt;
}

}  // namespace tavro::host
