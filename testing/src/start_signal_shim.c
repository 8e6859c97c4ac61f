/* Loaded into a program by a test: the program sends itself a signal, as another process would, at
   a fixed moment of its run, so that a test can signal it there every time. SHIM_SIGNAL is the
   signal's number and SHIM_SIGNAL_AT the moment:
     application       as the application object is made (QApplication's constructor is entered)
     application-made  once the application object is made (its constructor has returned)
     output            as a binder's batch run makes the temporary file of its output (the
                       unnamed file, or the "*.part" file beside it, that files::SaveFile
                       creates) */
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
  return (flags & O_TMPFILE) == O_TMPFILE ||
         ((flags & O_CREAT) && (flags & O_EXCL) && n > 5 && strcmp(name + n - 5, ".part") == 0);
}

/* The program's own openat calls: the kit is built without _FILE_OFFSET_BITS, so none goes to
   openat64. */
int openat(int dir, const char* name, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  int mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, int);
    va_end(args);
  }
  if (IsOutputTemp(name, flags)) SignalAt("output");
  return real(dir, name, flags, mode);
}
