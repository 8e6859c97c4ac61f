// The program's settings section ("2.0" under the maker's key), in place of the registry.
#pragma once

#include <QSettings>
#include <memory>

#include "string_table.h"

namespace vxterm {

inline std::unique_ptr<QSettings> OpenRegistry() {
  auto settings = std::make_unique<QSettings>(StringOf(32796), "vxterm");
  settings->beginGroup(StringOf(32795));
  return settings;
}

}  // namespace vxterm
