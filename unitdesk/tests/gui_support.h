// Helpers of the GUI tests: messages captured instead of shown, and work done inside a modal
// dialog's own loop, so that no test waits on a dialog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/message.h"

// Every message shown while it lives; each is answered with `answer`.
class MessageLog {
 public:
  explicit MessageLog(ui::Answer answer = ui::Answer::Ok) {
    previous_ = ui::SetMessageSink([this, answer](const ui::Message& m) {
      messages.push_back(m);
      return answer;
    });
  }
  ~MessageLog() { ui::SetMessageSink(previous_); }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  QStringList Texts() const {
    QStringList out;
    for (const ui::Message& m : messages) out << m.text;
    return out;
  }

  std::vector<ui::Message> messages;

 private:
  ui::MessageSink previous_;
};

namespace detail {
template <typename T>
void PollModal(std::function<void(T*)> fn, std::shared_ptr<bool> armed, int tries) {
  QTimer::singleShot(5, [fn, armed, tries] {
    if (!*armed) return;
    if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
      *armed = false;
      fn(dialog);
    } else if (tries > 0) {
      PollModal<T>(fn, armed, tries - 1);
    } else {
      ADD_FAILURE() << "the expected dialog did not open";
    }
  });
}
}  // namespace detail

// Runs fn on the next modal dialog of type T once its loop runs. A dialog that never comes fails
// the test, unless the returned flag is cleared first (a dialog that must not come).
template <typename T>
std::shared_ptr<bool> WhenModal(std::function<void(T*)> fn) {
  auto armed = std::make_shared<bool>(true);
  detail::PollModal<T>(std::move(fn), armed, 2000);
  return armed;
}

// Runs fn; a modal dialog of type T that it opens on the way is cancelled at once.
template <typename T>
void CancellingModal(const std::function<void()>& fn) {
  std::shared_ptr<bool> armed = WhenModal<T>([](T* dialog) { dialog->reject(); });
  fn();
  *armed = false;
}
