// The window and tray icons of the monitor, drawn at run time.
#pragma once

#include <QIcon>

namespace zemtor {

QIcon WindowIcon();
QIcon TrayIcon();

}  // namespace zemtor
