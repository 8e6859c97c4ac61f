/* Loaded into the peer programs of the tests. A pty's drain returns before the far end has read
   the bytes, so a peer that flushes its output as it exits can drop its last answer (an ACK after
   the EOT); on a real line the drain waits until the bytes left. Give the far end time to read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

int tcflush(int fd, int queue) {
  static int (*real)(int, int);
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
  if (queue == TCOFLUSH || queue == TCIOFLUSH) usleep(200000);
  return real(fd, queue);
}
