// Private network namespaces for tests that put packets on a wire.
#pragma once

#include <string>

namespace testnet {

// Moves the whole process into a new user namespace (mapped to root inside) and a new network
// namespace, so that links, addresses, neighbour entries and routes can be made without root and
// nothing leaves the machine's own network. Where the kernel refuses user namespaces, root gets a
// plain network namespace instead. Call at the start of main, before any thread starts.
// Returns false, with what is missing in *why, when neither can be made.
bool EnterPrivateNamespace(std::string* why);

}  // namespace testnet
