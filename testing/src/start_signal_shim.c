/* Loaded into a program by a test: the program sends itself a signal, as another process would, at
   a fixed moment of its run, so that a test can signal it there every time. SHIM_SIGNAL is the
   signal's number and SHIM_SIGNAL_AT the moment:
     application       as the application object is made (QApplication's constructor is entered)
     application-made  once the application object is made (its constructor has returned)
     output            as a binder's batch run makes the temporary file of its output (the
                       "*.part" file that files::SaveFile creates beside it) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void SignalAt(const char* moment) {
  static int sent;
  const char* at = getenv("SHIM_SIGNAL_AT");
  const char* sig = getenv("SHIM_SIGNAL");
  if (sent || at == NULL || sig == NULL || strcmp(at, moment) != 0) return;
  sent = 1;
  kill(getpid(), atoi(sig));
}

/* QApplication::QApplication(int&, char**, int) */
void _ZN12QApplicationC1ERiPPci(void* self, int* argc, char** argv, int flags) {
  static void (*real)(void*, int*, char**, int);
  if (!real)
    real = (void (*)(void*, int*, char**, int))dlsym(RTLD_NEXT, "_ZN12QApplicationC1ERiPPci");
  SignalAt("application");
  real(self, argc, argv, flags);
  SignalAt("application-made");
}

static int IsOutputTemp(const char* name, int flags) {
  const size_t n = strlen(name);
  return (flags & O_CREAT) && (flags & O_EXCL) && n > 5 && strcmp(name + n - 5, ".part") == 0;
}

typedef int (*OpenAtFn)(int, const char*, int, ...);

static int OpenAt(OpenAtFn* real, const char* symbol, int dir, const char* name, int flags,
                  va_list args) {
  if (!*real) *real = (OpenAtFn)dlsym(RTLD_NEXT, symbol);
  const int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, int) : 0;
  if (IsOutputTemp(name, flags)) SignalAt("output");
  return (*real)(dir, name, flags, mode);
}

int openat(int dir, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  static OpenAtFn real;
  const int fd = OpenAt(&real, "openat", dir, name, flags, args);
  va_end(args);
  return fd;
}

int openat64(int dir, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  static OpenAtFn real;
  const int fd = OpenAt(&real, "openat64", dir, name, flags, args);
  va_end(args);
  return fd;
}
