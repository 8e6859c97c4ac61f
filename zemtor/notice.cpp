#include "notice.h"

#include "ui/message.h"

namespace zemtor {

void ShowNotice(const QString& text) { ui::ShowMessage(nullptr, text, QStringLiteral("Zemtor")); }

}  // namespace zemtor
