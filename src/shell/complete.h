#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/completion.h"

namespace velmar::shell {

// One child of the current category as Tab completion sees it.
struct ChildName {
  std::u16string name;
  std::int32_t id = 0;
  bool operator==(const ChildName&) const = default;
};

// Whether `name`, typed as an object argument (in double quotes when it holds a blank), is
// read back as that name: not when the argument reading would trim it (blanks or control
// characters at either end), the line input would drop some of it (see cleanup), it reads as
// an object ID, or quotes in it could not be told from the argument's own.
bool TypedBackAsName(std::u16string_view name);

// Tab completion of a command line from the text before the cursor. The first word is
// completed from `commandWords` (upper case; offered in lower case, or in upper case when the
// typed part is in upper case; words that are not all letters, such as "CD..", are left out);
// a later word from `childNames` (asked only then), the current category's children: each
// by its name, in double quotes when it holds a blank, or by its ID when the name could not
// be typed back (TypedBackAsName). Both match the typed part without regard to case (Unicode
// case folding), a name also without the blanks at its ends; a typed opening quote is part of
// the word.
text::Completion CompleteCommandLine(std::u16string_view beforeCursor,
                                     const std::vector<std::u16string>& commandWords,
                                     const std::function<std::vector<ChildName>()>& childNames);

// The children of `category` with their names, sorted by name; empty when the server cannot
// be asked.
std::vector<ChildName> ChildNames(std::int32_t category);

}  // namespace velmar::shell
