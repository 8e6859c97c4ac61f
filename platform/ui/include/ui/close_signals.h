// SIGTERM, SIGINT and SIGHUP end a program as its Exit command does: they close its window.
//
// A modal dialog open at that moment (a prompt, a message, a file dialog) is cancelled first, and
// so is every one that opens until the window has closed; the window's close itself runs only from
// the program's own event loop, once the dialogs' nested loops have returned, never inside one of
// them (where a worker waiting on a prompt could not be joined).
#pragma once

class QWidget;

namespace ui {

// Holds SIGTERM, SIGINT and SIGHUP back until HandleCloseSignals takes them, so that one that comes
// in the meantime ends the program as Exit does instead of killing it. Call first thing in main,
// before the application object is made: the threads that it starts keep them blocked, so that
// they go to the thread that takes them.
void HoldCloseSignals();

// Lets the held signals through with their default actions: for a run without a window (a
// binder's batch form), which they end as they end any command.
void ReleaseCloseSignals();

// Takes SIGTERM, SIGINT and SIGHUP from now on (one held back since the start comes now). Call on
// the UI thread right after the application object is made, before anything of the start can
// show a message or search: a signal that comes before the window is named cancels the modal
// dialogs that show meanwhile (the program goes on as after their Cancel) and closes the window
// once it is named.
void HandleCloseSignals();

// Names a window to close on those signals (taking them, if not yet). Call on the UI thread
// before the program's event loop runs (which then counts as its own). Several windows may be
// named; a window that is gone is skipped. A window that is a dialog ends as its Cancel does (the
// Exit of a dialog-based program), even while hidden.
void CloseOnSignals(QWidget* window);

// True once a signal has asked the windows to close, from the moment it came (a signal that came
// before the window was named is known at once). There is no user to answer then: a window's
// close asks nothing, writes nothing that would need an answer, and stops its running work.
bool SignalledToClose();

}  // namespace ui
