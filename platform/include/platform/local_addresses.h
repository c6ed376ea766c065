#pragma once
#include <string>
#include <vector>

namespace platform {

// Dotted-decimal IPv4 addresses of the interfaces that are up, loopback excluded, in the order
// the system lists the interfaces. False when the interfaces cannot be listed.
bool LocalIpv4Addresses(std::vector<std::string>& addresses);

}  // namespace platform
