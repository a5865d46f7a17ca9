#include "shell/complete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/command_table.h"

namespace velmar::shell {
namespace {

using Names = std::vector<std::u16string>;

TEST(CompleteCommandLine, CommandWordsThenChildNames) {
  // Sorted by name, as ChildNames gives them.
  const std::vector<ChildName> children = {
      {u" Garten", 31},  {u"2024", 32},          {u"Keller", 11},         {u"Keller", 12},
      {u"Keller ", 33},  {u"K\u00fcche", 13},    {u"Licht \"Flur\"", 34}, {u"Wohn zimmer", 14},
      {u"Zu~hause", 35}, {u"\u00dcbersicht", 15}};
  const struct {
    std::u16string before;
    std::size_t start;
    Names candidates;
  } cases[] = {
      {u"l", 0, {u"list", u"logout", u"ls"}},
      {u"LO", 0, {u"LOGOUT"}},
      {u"  se", 2, {u"set", u"setvalue"}},
      {u"e", 0, {u"exec", u"execute", u"exit"}},
      {u"cd", 0, {u"cd"}},
      {u"zz", 0, {}},
      {u"cd ",
       3,
       {u"31", u"32", u"Keller", u"33", u"K\u00fcche", u"34", u"\"Wohn zimmer\"", u"35",
        u"\u00dcbersicht"}},
      {u"cd k\u00dc", 3, {u"K\u00fcche"}},
      // Names that would not read back as typed complete to their IDs: blanks at an end
      // (trimmed), a number (an ID), quotes beside a blank, a tilde (dropped by the line input).
      {u"cd kel", 3, {u"Keller", u"33"}},
      {u"cd gar", 3, {u"31"}},
      {u"show 20", 5, {u"32"}},
      {u"show \"Licht", 5, {u"34"}},
      {u"cd zu", 3, {u"35"}},
      {u"ls w", 3, {u"\"Wohn zimmer\""}},
      {u"show \"wohn", 5, {u"\"Wohn zimmer\""}},
      {u"set \"Wohn zimmer\" \u00fc", 18, {u"\u00dcbersicht"}},
  };
  // Every word of the shell, as a guest who may run everything has them.
  Names words(session::kExitWords.begin(), session::kExitWords.end());
  for (const auto& row : CommandTable())
    words.insert(words.end(), row.words.begin(), row.words.end());
  for (const auto& c : cases) {
    int asked = 0;
    const auto result = CompleteCommandLine(c.before, words, [&] {
      ++asked;
      return children;
    });
    EXPECT_EQ(result.start, c.start);
    EXPECT_EQ(result.candidates, c.candidates);
    // The server is asked only for names.
    EXPECT_EQ(asked, c.before.find(u' ', c.before.find_first_not_of(u' ')) == std::u16string::npos
                         ? 0
                         : 1);
  }
}

}  // namespace
}  // namespace velmar::shell
