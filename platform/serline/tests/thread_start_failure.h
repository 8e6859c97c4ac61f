// Test support: thread starts that fail, as they do when the system is out of threads. The test
// program's own pthread_create stands in front of the C library's (and the sanitizer's), so the
// code under test stays as it is.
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

}  // namespace serline::testing
