/* Loaded into the peer programs of the tests. A pty's drain returns before the far end has read
   the bytes, and flushing a pty's output then drops them from the far end's queue: a peer that
   drains and flushes as it exits loses its last answer (an ACK after the EOT), which on a real line
   would have left during the drain. So output flushes keep the bytes; input flushes stay.
   A real line's drain also lasts until the last answer went out, and bytes that arrive meanwhile
   meet the tty still in the program's mode: with SERLINE_PEER_DRAIN_MS set, a drain (tcdrain, or a
   tcsetattr after one) first waits that long. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>

int tcflush(int fd, int queue) {
  static int (*real)(int, int);
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
  if (queue == TCOFLUSH) return 0;
  if (queue == TCIOFLUSH) queue = TCIFLUSH;
  return real(fd, queue);
}

static void LineDrain(void) {
  const char* ms = getenv("SERLINE_PEER_DRAIN_MS");
  long n = ms ? atol(ms) : 0;
  if (n <= 0) return;
  struct timespec t = {n / 1000, (n % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

int tcdrain(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "tcdrain");
  LineDrain();
  return real(fd);
}

int tcsetattr(int fd, int when, const struct termios* t) {
  static int (*real)(int, int, const struct termios*);
  if (!real) real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
  if (when == TCSADRAIN || when == TCSAFLUSH) LineDrain();
  return real(fd, when, t);
}
