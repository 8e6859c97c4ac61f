// Test support: allocations that fail, as they do when the system is out of memory. The test
// program's own operator new stands in front of the C library's and the sanitizer's, so the code
// under test stays as it is (thread starts that fail: testing/thread_failures.h).
#pragma once

namespace serline::testing {

// While one lives, every operator new on its own thread throws std::bad_alloc.
class FailAllocations {
 public:
  FailAllocations();
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace serline::testing
