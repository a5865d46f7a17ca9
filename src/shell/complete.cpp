#include "shell/complete.h"

#include <algorithm>
#include <optional>

#include "api/ips_objects.h"
#include "api/json_rpc.h"
#include "api/server_calls.h"
#include "core/error.h"
#include "shell/object_argument.h"
#include "term/line_input.h"
#include "text/arguments.h"
#include "text/case_fold.h"

namespace velmar::shell {

namespace {

bool StartsWithFolded(std::u16string_view text, const std::u16string& foldedPrefix) {
  return text.size() >= foldedPrefix.size() &&
         text::FoldCase(text.substr(0, foldedPrefix.size())) == foldedPrefix;
}

bool IsUpperCase(std::u16string_view word) {
  bool letters = false;
  for (const char16_t c : word) {
    if (c >= u'a' && c <= u'z') return false;
    letters = letters || (c >= u'A' && c <= u'Z');
  }
  return letters;
}

std::u16string Lower(std::u16string word) {
  for (char16_t& c : word) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return word;
}

// The command words a person types: letters only ("CD.." and "CD\" are reached from "cd").
bool Typable(const std::u16string& word) {
  return std::all_of(word.begin(), word.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; });
}

// The candidate for `child` when its name, or that name without blanks at its ends, starts
// with `folded`; none otherwise.
std::optional<std::u16string> ChildCandidate(const ChildName& child, const std::u16string& folded) {
  const std::u16string& name = child.name;
  if (name.empty()) return std::nullopt;
  if (!TypedBackAsName(name)) {
    if (!StartsWithFolded(name, folded) && !StartsWithFolded(text::Trim(name), folded))
      return std::nullopt;
    return text::IntToStr(child.id);
  }
  if (!StartsWithFolded(name, folded)) return std::nullopt;
  return name.find(u' ') != std::u16string::npos ? u"\"" + name + u"\"" : name;
}

}  // namespace

bool TypedBackAsName(std::u16string_view name) {
  if (name.empty() || text::Trim(name) != name) return false;
  if (term::cleanup(name, false) != name || IsWholeNumber(name)) return false;
  if (name.front() == u'"') return false;  // an opening quote without its closing one
  return name.find(u' ') == std::u16string_view::npos ||
         name.find(u'"') == std::u16string_view::npos;
}

text::Completion CompleteCommandLine(std::u16string_view beforeCursor,
                                     const std::vector<std::u16string>& commandWords,
                                     const std::function<std::vector<ChildName>()>& childNames) {
  text::Completion result;
  // The command word is the first word; blanks in front of it stay.
  const std::size_t first = beforeCursor.find_first_not_of(u' ');
  if (first == std::u16string_view::npos ||
      beforeCursor.find(u' ', first) == std::u16string_view::npos) {
    result.start = first == std::u16string_view::npos ? beforeCursor.size() : first;
    const std::u16string_view typed = beforeCursor.substr(result.start);
    const std::u16string folded = text::FoldCase(typed);
    const bool upper = IsUpperCase(typed);
    for (const auto& word : commandWords) {
      if (Typable(word) && StartsWithFolded(word, folded))
        result.candidates.push_back(upper ? word : Lower(word));
    }
    std::sort(result.candidates.begin(), result.candidates.end());
    result.candidates.erase(std::unique(result.candidates.begin(), result.candidates.end()),
                            result.candidates.end());
    return result;
  }
  // A name: from an opening quote that is not closed, else from the last blank.
  const std::size_t quotes = std::count(beforeCursor.begin(), beforeCursor.end(), u'"');
  if (quotes % 2 == 1) {
    result.start = beforeCursor.rfind(u'"');
  } else {
    result.start = beforeCursor.rfind(u' ') + 1;
  }
  std::u16string_view typed = beforeCursor.substr(result.start);
  if (!typed.empty() && typed.front() == u'"') typed.remove_prefix(1);
  const std::u16string folded = text::FoldCase(typed);
  for (const auto& child : childNames()) {
    if (auto candidate = ChildCandidate(child, folded)) result.candidates.push_back(*candidate);
  }
  // Children of one name (sorted together) are one candidate.
  result.candidates.erase(std::unique(result.candidates.begin(), result.candidates.end()),
                          result.candidates.end());
  return result;
}

std::vector<ChildName> ChildNames(std::int32_t category) {
  std::vector<ChildName> children;
  try {
    std::vector<std::uint16_t> ids;
    for (const std::uint16_t id : api::MakeList(api::IPS_GetChildrenIDs(category))) {
      if (id != 0) ids.push_back(id);
    }
    // The objects are asked for together, as ls asks for them, so that Tab stays quick across
    // a network.
    std::vector<std::optional<ChildName>> found(ids.size());
    api::RunRequestsTogether(ids.size(), [&](std::size_t index) {
      const api::IPSObject object(api::IPS_GetObject(ids[index]));
      if (object.Parent() == category) found[index] = ChildName{object.Name(), ids[index]};
    });
    for (auto& child : found) {
      if (child) children.push_back(std::move(*child));
    }
  } catch (const Error&) {
    return {};
  }
  std::sort(children.begin(), children.end(), [](const ChildName& a, const ChildName& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return children;
}

}  // namespace velmar::shell
