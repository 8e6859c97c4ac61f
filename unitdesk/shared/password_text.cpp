#include "shared/password_text.h"

#include <QString>
#include <algorithm>

#include "ui/message.h"

bool PasswordTextAccepted(QWidget* parent, const QString& text) {
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xFF; }))
    return true;
  ui::ShowMessage(parent, "The password can hold Latin-1 characters only.", "Error",
                  ui::Icon::Warning);
  return false;
}
