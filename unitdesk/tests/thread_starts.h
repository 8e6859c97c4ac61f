// Thread starts that fail, as they do when the system has no room for another thread: the test
// program's own pthread_create answers EAGAIN while a failure is due, and starts the thread
// otherwise. Only the thread that asked for the failures sees them, so that the simulator's and
// Qt's own threads start as ever.
#pragma once

// The calling thread's next count thread starts fail.
void FailNextThreadStarts(int count);
