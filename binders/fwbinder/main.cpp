#include "fwbinder_app.h"

int main(int argc, char** argv) {
  CFwbinderApp app;
  return app.InitInstance(argc, argv);
}
