/* A stand-in for the debug console in the device manager's tests: writes its argument vector, one
 * argument a line, then "pgid=<its process group>" and "pid=<its pid>", to the file
 * $STANDIN_LOG.<pid>, then waits until it is ended by a signal. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* log = getenv("STANDIN_LOG");
  if (log == NULL) return 2;
  char path[4096];
  snprintf(path, sizeof path, "%s.%d", log, (int)getpid());
  char partial[4200];
  snprintf(partial, sizeof partial, "%s.part", path);
  FILE* f = fopen(partial, "w");
  if (f == NULL) return 3;
  for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
  fprintf(f, "pgid=%d\npid=%d\n", (int)getpgrp(), (int)getpid());
  fclose(f);
  rename(partial, path); /* whole or not there */
  for (;;) pause();
}
