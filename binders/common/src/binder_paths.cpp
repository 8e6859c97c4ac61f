/*
 * Takes paths apart as plain text, without touching the file system: names, extensions, paths
 * derived from the program's, and a suffix test.
 */
#include "binders/binder_paths.h"

#include <cctype>

namespace binders {

// Scans from the right and cuts at the first slash met after a dot: "/work/demo.bin" gives
// "demo.bin". A path without a dot comes back whole.
std::string GetFileBaseName(std::string_view path) {
  bool dot = false;
  for (std::size_t i = path.size(); i-- > 0;) {
    if (path[i] == '.') dot = true;
    if (dot && path[i] == '/') return std::string(path.substr(i + 1));
  }
  return std::string(path);
}

std::string StripExtension(std::string_view path) {
  // Only a dot in the last component is an extension: "/work/v1.2/demo" has none.
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string(path);
  return std::string(path.substr(0, dot));
}

// The extension must bring its own dot: "/work/demo.exe" with ".bin" gives "/work/demo.bin".
std::string DerivedPath(std::string_view program, std::string_view extension) {
  return StripExtension(program) + std::string(extension);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  // The casts matter for bytes above 127, since tolower is undefined for negative values other
  // than EOF.
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  return true;
}

}  // namespace binders
