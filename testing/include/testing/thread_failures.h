// Thread starts that fail, as they do when the system has no room for another thread: the test
// program's own pthread_create (linked in with kit_thread_failures) answers with an error while a
// failure is due, and starts the thread otherwise. Only the thread that asked sees the failures,
// so that the simulator's, Qt's and the other tests' threads start as ever.
#pragma once

#include <cerrno>

namespace testfault {

// The calling thread's next count thread starts fail with error.
void FailNextThreadStarts(int count, int error = EAGAIN);

// While one lives, every thread that its own thread starts fails to start with error.
class FailThreadStarts {
 public:
  explicit FailThreadStarts(int error);
  ~FailThreadStarts();
  FailThreadStarts(const FailThreadStarts&) = delete;
  FailThreadStarts& operator=(const FailThreadStarts&) = delete;
};

}  // namespace testfault
