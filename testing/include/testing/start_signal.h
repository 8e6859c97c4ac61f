// A program that a test starts with this environment sends itself a signal at a fixed moment of
// its run (testing/src/start_signal_shim.c), so that the test signals it there every time.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace testproc {

// moment: "application" (as the application object is made), "application-made" (once it is
// made) or "output" (as a binder's batch run makes its output file).
inline void SignalAt(QProcessEnvironment& env, int sig, const char* moment) {
  env.insert("LD_PRELOAD", START_SIGNAL_SHIM);
  // The shim comes before the sanitizers' run time in the list of libraries.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
  env.insert("SHIM_SIGNAL", QString::number(sig));
  env.insert("SHIM_SIGNAL_AT", QString::fromLatin1(moment));
}

}  // namespace testproc
