/*
 * Accepts a password when each UTF-16 unit is at most 0xFF: "é" (0xE9) passes, "€" (0x20AC) is
 * refused, and an empty text passes.
 */
#include "shared/password_text.h"

#include <QString>
#include <algorithm>

#include "ui/message.h"

const char* PasswordTextFailure(const QString& text) {
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xFF; }))
    return nullptr;
  return "The password can hold Latin-1 characters only.";
}

bool PasswordTextAccepted(QWidget* parent, const QString& text) {
  const char* failure = PasswordTextFailure(text);
  if (failure == nullptr) return true;
  ui::ShowMessage(parent, failure, "Error", ui::Icon::Warning);
  return false;
}
