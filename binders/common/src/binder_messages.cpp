/*
 * Shows the binders' messages in boxes that share one owner and caption, as errors or as
 * information. WithPath puts a file path into a message text.
 */
#include "binders/binder_messages.h"

#include <string>

#include "ui/message.h"

namespace binders {

void Reporter::Error(const QString& message) const {
  ui::ShowMessage(owner_, message, caption_, ui::Icon::Error);
}

void Reporter::Information(const QString& message) const {
  ui::ShowMessage(owner_, message, caption_, ui::Icon::Information);
}

// The path is inserted as plain text, so a percent sign in it is not taken for a format.
QString Reporter::WithPath(const char* format, const std::string& path) {
  return QString::fromUtf8(format).replace(QLatin1String("%s"), QString::fromLocal8Bit(path));
}

}  // namespace binders
