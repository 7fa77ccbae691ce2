#include "platform/linux/x11/x11_authority.h"

#include <X11/Xauth.h>

#include <memory>
#include <string_view>

namespace tavro::platform::linux_backend {
namespace {

constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";

struct DisposeAuth {
    void operator()(Xauth* entry) const { XauDisposeAuth(entry); }
};

}  // namespace

std::optional<AuthorityCookie> find_authority_cookie(unsigned family, const std::string& address, int display) {
    // libXau finds the file ($XAUTHORITY, else ~/.Xauthority), reads it and
    // picks the entry as X clients do: this family and address or a wildcard,
    // this display number or any.
    const std::string number = std::to_string(display);
    char* names[] = {const_cast<char*>(kCookieName.data())};
    int name_lengths[] = {static_cast<int>(kCookieName.size())};
    const std::unique_ptr<Xauth, DisposeAuth> entry(XauGetBestAuthByAddr(
        static_cast<unsigned short>(family), static_cast<unsigned short>(address.size()), address.data(),
        static_cast<unsigned short>(number.size()), number.data(), 1, names, name_lengths));
    if (!entry) return std::nullopt;
    return AuthorityCookie{std::string(kCookieName),
                           std::string(entry->data, static_cast<std::size_t>(entry->data_length))};
}

}  // namespace tavro::platform::linux_backend
