// Path texts as the binders treat them: file names for the header, derived output paths, and
// the choice of converter by the program's last three characters.
#pragma once

#include <string>
#include <string_view>

namespace binders {

// The file-name part of the path. The scan runs from the end and stops at the first '/' met
// after a '.' was passed; without such a '/' the whole path is the name.
std::string GetFileBaseName(std::string_view path);

// The path without the extension of its file name (the last '.' and what follows it).
std::string StripExtension(std::string_view path);

// The program path with its extension replaced by the given one (".ap", ".frm").
std::string DerivedPath(std::string_view program, std::string_view extension);

// Whether the text ends in the three letters, in any mix of case.
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

// "exe" in any case selects the .exe converter; anything else the .com converter.
inline bool IsExeProgram(std::string_view path) { return EndsWithNoCase(path, "exe"); }
inline bool IsProgramName(std::string_view path) {
  return EndsWithNoCase(path, "exe") || EndsWithNoCase(path, "com");
}

}  // namespace binders
