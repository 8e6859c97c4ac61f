/*
 * Shows a notice at once, or stores it in the calling thread's innermost living NoticeCollector.
 */
#include "notice.h"

#include "ui/message.h"

namespace zemtor {

namespace {
thread_local NoticeCollector* t_collector = nullptr;
}  // namespace

void ShowNotice(const QString& text) {
  if (t_collector) {
    t_collector->texts.push_back(text);
    return;
  }
  ui::ShowMessage(nullptr, text, QStringLiteral("Zemtor"));
}

// Remembering the previous collector lets them nest, provided they end in reverse order.
NoticeCollector::NoticeCollector() : previous_(t_collector) { t_collector = this; }
NoticeCollector::~NoticeCollector() { t_collector = previous_; }

}  // namespace zemtor
