// Plain OK-only message boxes of the monitor, through the kit's replaceable message sink.
#pragma once

#include <QString>

namespace zemtor {

void ShowNotice(const QString& text);

}  // namespace zemtor
