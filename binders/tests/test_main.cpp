#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <ctime>

#include "ui/message.h"

int main(int argc, char** argv) {
  // Two hours east of UTC, so that the header's date shows the local time of the source.
  setenv("TZ", "XYZ-2", 1);
  tzset();
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // A message that no test captured must never wait for a click.
  ui::SetMessageSink([](const ui::Message& m) {
    ADD_FAILURE() << "unexpected message: " << m.text.toStdString();
    return ui::Answer::Ok;
  });
  return RUN_ALL_TESTS();
}
