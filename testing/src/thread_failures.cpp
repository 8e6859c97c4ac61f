#include "testing/thread_failures.h"

#include <dlfcn.h>
#include <pthread.h>

#include <climits>

namespace {

thread_local int t_failures = 0;  // INT_MAX: every start until the scope ends
thread_local int t_error = 0;

}  // namespace

// Takes the place of the C library's (and the sanitizer's, which it then calls) for the whole
// program.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  if (t_failures > 0) {
    if (t_failures != INT_MAX) --t_failures;
    return t_error;
  }
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}

namespace testfault {

void FailNextThreadStarts(int count, int error) {
  t_failures = count;
  t_error = error;
}

FailThreadStarts::FailThreadStarts(int error) { FailNextThreadStarts(INT_MAX, error); }
FailThreadStarts::~FailThreadStarts() { t_failures = 0; }

}  // namespace testfault
