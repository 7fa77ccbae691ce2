// The cookie that authorises a connection to an X server, from the user's
// authority file ($XAUTHORITY, else ~/.Xauthority), its entries read by
// libXau and chosen as X clients choose them.
#pragma once

#include <optional>
#include <string>

#include "host/backend_namespace.h"

namespace tavro::host {

// Families of the authority file's entries.
inline constexpr unsigned kFamilyInternet = 0;
inline constexpr unsigned kFamilyInternet6 = 6;
inline constexpr unsigned kFamilyLocal = 256;
inline constexpr unsigned kFamilyWild = 65535;

struct AuthorityCookie {
    std::string name;  // always MIT-MAGIC-COOKIE-1
    std::string data;
};

// The MIT-MAGIC-COOKIE-1 entry for display `display` at `address` of
// `family` (for kFamilyLocal the host name), or none: a server that needs
// none, such as one started with no authority, then accepts the connection.
std::optional<AuthorityCookie> find_authority_cookie(unsigned family, const std::string& address, int display);

}  // namespace tavro::host
