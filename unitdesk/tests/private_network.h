// The start of every program here that puts packets on a wire: the private user and network
// namespace is entered before anything (Qt, GoogleTest) can start a thread.
#pragma once

#include <cstdio>
#include <string>

#include "testing/netns.h"

inline bool EnterPrivateNetwork() {
  std::string why;
  if (testnet::EnterPrivateNamespace(&why)) return true;
  std::fprintf(stderr, "cannot enter a private network namespace: %s\n", why.c_str());
  return false;
}
