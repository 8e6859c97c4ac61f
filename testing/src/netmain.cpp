// main() of the test programs that build a private network: the namespace is entered before
// GoogleTest (or anything else) can start a thread.
#include <gtest/gtest.h>

#include <cstdio>

#include "testing/netns.h"

int main(int argc, char** argv) {
  std::string why;
  if (!testnet::EnterPrivateNamespace(&why)) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", why.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
