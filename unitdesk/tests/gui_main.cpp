// main() of the GUI tests: the private network namespace first, before anything starts a thread,
// then the application, then the tests.
#include <gtest/gtest.h>

#include <QApplication>

#include "private_network.h"

int main(int argc, char** argv) {
  if (!EnterPrivateNetwork()) return 1;
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
