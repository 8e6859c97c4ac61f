// Private network namespaces for tests that put packets on a wire.
#pragma once

#include <string>

namespace testnet {

// Moves the whole process into a new user namespace (mapped to root inside) and a new network
// namespace, so that links, addresses, neighbour entries and routes can be made without root and
// nothing leaves the machine's own network. Call at the start of main, before any thread starts.
// Returns false, with the reason in *why, when the kernel refuses.
bool EnterPrivateNamespace(std::string* why);

}  // namespace testnet
