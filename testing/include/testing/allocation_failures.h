// Allocations that fail, as they do when the system is out of memory: the test program's own
// operator new (linked in with kit_allocation_failures) throws std::bad_alloc while a failure is
// due, in front of the C library's and the sanitizer's, so the code under test stays as it is.
// Only the thread that asked sees the failures (thread starts that fail: thread_failures.h).
#pragma once

namespace testfault {

// Of the calling thread's allocations from now on, the n-th (1: the next) fails; the others
// succeed.
void FailNthAllocation(int n);
// Ends what FailNthAllocation asked for: true when that allocation did fail.
bool EndAllocationFailure();

// Allocations refused so far, on every thread.
int RefusedAllocations();

// While one lives, every allocation on its own thread fails.
class FailAllocations {
 public:
  FailAllocations();
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace testfault
