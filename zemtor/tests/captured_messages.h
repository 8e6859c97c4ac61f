// Collects the texts of message boxes for the lifetime of the object, in place of showing them.
#pragma once

#include <string>
#include <vector>

#include "ui/message.h"

namespace zemtor::test {

class CapturedMessages {
 public:
  CapturedMessages()
      : previous_(ui::SetMessageSink([this](const ui::Message& m) {
          texts.push_back(m.text.toStdString());
          return ui::Answer::Ok;
        })) {}
  ~CapturedMessages() { ui::SetMessageSink(previous_); }
  CapturedMessages(const CapturedMessages&) = delete;
  CapturedMessages& operator=(const CapturedMessages&) = delete;

  std::vector<std::string> texts;

 private:
  ui::MessageSink previous_;
};

}  // namespace zemtor::test
