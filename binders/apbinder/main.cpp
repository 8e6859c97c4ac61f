/*
 * Keeps the application object alive until the dialog or conversion ends.
 */
#include "apbinder_app.h"

int main(int argc, char** argv) {
  CApbinderApp app;
  return app.InitInstance(argc, argv);
}
