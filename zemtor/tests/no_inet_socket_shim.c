/* Loaded into the monitor by a test: no IPv4 or IPv6 socket can be made (as when the program has
   run out of descriptors), so its start shows "Can't create socket". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>

int socket(int domain, int type, int protocol) {
  static int (*real)(int, int, int);
  if (domain == AF_INET || domain == AF_INET6) {
    errno = EMFILE;
    return -1;
  }
  if (!real) real = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
  return real(domain, type, protocol);
}
