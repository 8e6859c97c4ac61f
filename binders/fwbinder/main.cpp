#include "fwbinder_app.h"
#include "ui/close_signals.h"

int main(int argc, char** argv) {
  ui::HoldCloseSignals();  // the dialog takes them; a batch run lets them through
  CFwbinderApp app;
  return app.InitInstance(argc, argv);
}
