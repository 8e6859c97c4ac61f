/* Loaded into the peer programs of the tests. A pty's drain returns before the far end has read
   the bytes, and flushing a pty's output then drops them from the far end's queue: a peer that
   drains and flushes as it exits loses its last answer (an ACK after the EOT), which on a real line
   would have left during the drain. So output flushes keep the bytes; input flushes stay. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>

int tcflush(int fd, int queue) {
  static int (*real)(int, int);
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
  if (queue == TCOFLUSH) return 0;
  if (queue == TCIOFLUSH) queue = TCIFLUSH;
  return real(fd, queue);
}
