// Plain OK-only message boxes of the monitor, through the kit's replaceable message sink.
#pragma once

#include <QString>
#include <vector>

namespace zemtor {

void ShowNotice(const QString& text);

// While one lives on a thread, that thread's notices are kept in it instead of shown: a worker
// thread must not open a message box, so it hands them to the UI thread.
class NoticeCollector {
 public:
  NoticeCollector();
  ~NoticeCollector();
  NoticeCollector(const NoticeCollector&) = delete;
  NoticeCollector& operator=(const NoticeCollector&) = delete;

  std::vector<QString> texts;

 private:
  NoticeCollector* previous_;
};

}  // namespace zemtor
