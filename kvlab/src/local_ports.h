#pragma once
#include <string>
#include <vector>

// The local IPv4 addresses found by the last Kvlab_NetGetLocalCount; an index into it chooses
// the address a device search binds to.
std::vector<std::string>& LocalAddressList();
