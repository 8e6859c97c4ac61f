// Test support: thread starts and allocations that fail, as they do when the system is out of
// threads or memory. The test program's own pthread_create and operator new stand in front of the
// C library's and the sanitizer's, so the code under test stays as it is.
#pragma once

namespace serline::testing {

// While one lives, every thread that its own thread starts fails to start with `error`.
class FailThreadStarts {
 public:
  explicit FailThreadStarts(int error);
  ~FailThreadStarts();
  FailThreadStarts(const FailThreadStarts&) = delete;
  FailThreadStarts& operator=(const FailThreadStarts&) = delete;
};

// While one lives, every operator new on its own thread throws std::bad_alloc.
class FailAllocations {
 public:
  FailAllocations();
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace serline::testing
