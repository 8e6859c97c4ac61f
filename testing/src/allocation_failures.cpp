#include "testing/allocation_failures.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool t_fail_all = false;
// What FailNthAllocation asked for: > 0 allocations until the failing one, -1 once it failed.
thread_local int t_countdown = 0;
std::atomic<int> g_refused{0};

bool Refuse() {
  bool refuse = t_fail_all;
  if (!refuse && t_countdown > 0 && --t_countdown == 0) {
    refuse = true;
    t_countdown = -1;
  }
  if (refuse) g_refused.fetch_add(1, std::memory_order_relaxed);
  return refuse;
}

}  // namespace

// The plain forms that the programs use, each with the delete that frees what it gave; the array
// and aligned forms stay the sanitizer's, in pairs of their own.
void* operator new(std::size_t size) {
  if (!Refuse()) {
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  }
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Refuse() ? nullptr : std::malloc(size != 0 ? size : 1);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace testfault {

void FailNthAllocation(int n) { t_countdown = n; }

bool EndAllocationFailure() {
  const bool failed = t_countdown == -1;
  t_countdown = 0;
  return failed;
}

int RefusedAllocations() { return g_refused.load(std::memory_order_relaxed); }

FailAllocations::FailAllocations() { t_fail_all = true; }
FailAllocations::~FailAllocations() { t_fail_all = false; }

}  // namespace testfault
