/*
 * Reads single-letter command-line options whose value is joined to the letter, as in "-Sname".
 * ReadBinderOptions collects them by upper-case letter and Value looks one up.
 */
#include "binders/binder_options.h"

#include <cctype>

namespace binders {

// Gives an empty string both for an absent option and for one without a value.
std::string BinderOptions::Value(char letter) const {
  auto it = values.find(letter);
  return it == values.end() ? std::string() : it->second;
}

BinderOptions ReadBinderOptions(std::span<const std::string> words, std::string_view letters) {
  BinderOptions options;
  for (const std::string& word : words) {
    if (word.empty() || word[0] != '-') continue;
    const char letter = word.size() > 1 ? char(std::toupper(static_cast<unsigned char>(word[1]))) : '\0';
    // A lone "-" or an unlisted letter stops the reading: options found so far are kept, and
    // reachedEnd is not set.
    if (letter == '\0' || letters.find(letter) == std::string_view::npos) return options;
    // A repeated option keeps its last value.
    options.values[letter] = word.substr(2);
  }
  options.reachedEnd = true;
  return options;
}

}  // namespace binders
