/*
 * Defines a pthread_create that returns the calling thread's set error without starting anything,
 * and forwards to the next definition when none is set.
 */
#include "thread_start_failure.h"

#include <dlfcn.h>
#include <pthread.h>

namespace {

thread_local int t_fail_with = 0;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  if (t_fail_with != 0) return t_fail_with;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // Looked up once, at the first start let through; RTLD_NEXT skips this definition, which would
  // otherwise call itself.
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}

namespace serline::testing {

FailThreadStarts::FailThreadStarts(int error) { t_fail_with = error; }

FailThreadStarts::~FailThreadStarts() { t_fail_with = 0; }

}  // namespace serline::testing
