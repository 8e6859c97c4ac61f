// The binders' command-line syntax: "-X" and the value written right after the letter, letters
// in either case. Words that do not start with '-' are skipped; an unknown letter stops the
// reading there as a failure.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace binders {

struct BinderOptions {
  bool reachedEnd = false;          // false when an unknown letter stopped the reading
  std::map<char, std::string> values;  // by upper-case letter; present once the letter was read

  bool Seen(char letter) const { return values.contains(letter); }
  std::string Value(char letter) const;
};

// letters: the known option letters in upper case, such as "SDV".
BinderOptions ReadBinderOptions(std::span<const std::string> words, std::string_view letters);

}  // namespace binders
