/*
 * Turns client bytes into an edited line plus screen updates. feed passes each byte through the
 * UTF-8 stream decoder and KeyDecoder, and key sends the resulting keys to editing steps. Those
 * steps change buffer_, cursor_ and units_, then call refresh, which picks the sideways offset_
 * and redraws the prompt and the visible slice. units_ is kept equal to the UTF-16 length of
 * buffer_ so the kMaxLine limit can be checked without recounting. finish resets the line state
 * and records accepted lines in the history; begin is expected before the next line.
 */
#include "term/line_editor.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "text/encoding.h"
#include "text/utf.h"

namespace velmar::term {

namespace {

constexpr char32_t kEsc = 0x1B;

// Rejects C0 controls, DEL, the C1 range, surrogates, U+FFFD and values above the code-point
// limit. Characters that fail are neither inserted nor shown in completion lists.
bool isPrintable(char32_t c) {
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && !text::IsSurrogate(c) &&
         c != text::kReplacementCharacter && c <= text::kMaxCodePoint;
}

std::string toUtf8(std::u32string_view text) {
  return text::Utf16ToUtf8(text::ToUtf16(text));
}

using text::ToUtf16;
using text::ToUtf32;
using text::Utf16Length;

}  // namespace

// Zero width for marks, format characters and default-ignorable code points is decided before East
// Asian width is looked at, so a zero-width character is never counted as wide.
int DisplayWidth(char32_t c) {
  const auto value = static_cast<UChar32>(c);
  const auto category = u_charType(value);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
      u_hasBinaryProperty(value, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
    return 0;
  }
  const auto eaw = u_getIntPropertyValue(value, UCHAR_EAST_ASIAN_WIDTH);
  return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
}

int DisplayWidth(std::u16string_view text) {
  int columns = 0;
  const std::u32string chars = ToUtf32(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Skips from ESC through the next 'm' (or to the end of the text), so a colour sequence such
    // as ESC "[31m" adds no columns.
    if (chars[i] == kEsc) {
      while (i < chars.size() && chars[i] != U'm') ++i;
      continue;
    }
    if (isPrintable(chars[i])) columns += DisplayWidth(chars[i]);
  }
  return columns;
}

// Width is clamped to at least 1, here and in resize, so row arithmetic never works with zero or
// negative widths.
LineEditor::LineEditor(int width) : width_(std::max(width, 1)) {}

void LineEditor::begin(std::u16string_view prompt) {
  prompt_.assign(prompt);
  promptColumns_ = DisplayWidth(prompt);
  buffer_.clear();
  cursor_ = 0;
  offset_ = 0;
  units_ = 0;
  column_ = promptColumns_;
  // historyIndex_ equal to history_.size() means the line being typed, not a recalled entry.
  historyIndex_ = history_.size();
  draft_.clear();
  lastWasTab_ = false;
}

std::u16string LineEditor::take() {
  return std::move(done_);
}

void LineEditor::resize(int width, std::string& screen) {
  width_ = std::max(width, 1);
  refresh(screen);
}

// One byte can complete no, one or several UTF-16 units (replacement characters when a sequence
// breaks). Each code point goes through KeyDecoder, and the last event other than None is
// returned.
LineEditor::Event LineEditor::feed(unsigned char byte, std::string& screen) {
  units16_.clear();
  decoder_.feed(byte, units16_);
  Event event = Event::None;
  for (const char32_t c : ToUtf32(units16_)) {
    const Event result = key(keys_.feed(c), screen);
    if (result != Event::None) event = result;
  }
  return event;
}

LineEditor::Event LineEditor::key(const Key& key, std::string& screen) {
  // Every key clears lastWasTab_. Only Tab restores the previous value before complete, which
  // reads it as "this Tab directly follows another".
  const bool secondTab = std::exchange(lastWasTab_, false);
  switch (key.kind) {
    case Key::Kind::None:
    case Key::Kind::Unknown:
      break;
    case Key::Kind::Character:
      if (key.character == U'\t') {
        lastWasTab_ = secondTab;
        complete(screen);
      } else if (key.character < 0x20) {
        return control(key.character, screen);
      } else if (isPrintable(key.character)) {
        insert(std::u32string_view(&key.character, 1), screen);
      }
      break;
    case Key::Kind::LineEnd:
      return finish(Event::Line, screen);
    case Key::Kind::Erase:
      if (cursor_ > 0) erase(cursor_ - 1, cursor_, screen);
      break;
    case Key::Kind::Delete:
      if (cursor_ < buffer_.size()) erase(cursor_, cursor_ + 1, screen);
      break;
    default:
      move(key.kind, screen);
      break;
  }
  return Event::None;
}

void LineEditor::move(Key::Kind kind, std::string& screen) {
  switch (kind) {
    case Key::Kind::Home:
      moveTo(0, screen);
      break;
    case Key::Kind::End:
      moveTo(buffer_.size(), screen);
      break;
    case Key::Kind::Left:
      if (cursor_ > 0) moveTo(cursor_ - 1, screen);
      break;
    case Key::Kind::Right:
      if (cursor_ < buffer_.size()) moveTo(cursor_ + 1, screen);
      break;
    case Key::Kind::Up:
      if (historyIndex_ > 0) recall(historyIndex_ - 1, screen);
      break;
    case Key::Kind::Down:
      if (historyIndex_ < history_.size()) recall(historyIndex_ + 1, screen);
      break;
    default:
      break;
  }
}

LineEditor::Event LineEditor::control(char32_t c, std::string& screen) {
  // Emacs keys, as readline binds them.
  switch (c) {
    case 0x01:  // Ctrl+A
      move(Key::Kind::Home, screen);
      break;
    case 0x02:  // Ctrl+B
      move(Key::Kind::Left, screen);
      break;
    case 0x03:  // Ctrl+C
      return finish(Event::Interrupt, screen);
    case 0x04:  // Ctrl+D
      if (buffer_.empty()) return finish(Event::EndOfInput, screen);
      if (cursor_ < buffer_.size()) erase(cursor_, cursor_ + 1, screen);
      break;
    case 0x05:  // Ctrl+E
      move(Key::Kind::End, screen);
      break;
    case 0x06:  // Ctrl+F
      move(Key::Kind::Right, screen);
      break;
    case 0x0B:  // Ctrl+K
      if (cursor_ < buffer_.size()) erase(cursor_, buffer_.size(), screen);
      break;
    case 0x0C:  // Ctrl+L
      refresh(screen);
      break;
    case 0x0E:  // Ctrl+N
      move(Key::Kind::Down, screen);
      break;
    case 0x10:  // Ctrl+P
      move(Key::Kind::Up, screen);
      break;
    case 0x15:  // Ctrl+U
      if (cursor_ > 0) erase(0, cursor_, screen);
      break;
    case 0x17:  // Ctrl+W
      eraseWord(screen);
      break;
    default:
      break;
  }
  return Event::None;
}

void LineEditor::eraseWord(std::string& screen) {
  // Blanks before the cursor, then the word before them.
  std::size_t from = cursor_;
  while (from > 0 && buffer_[from - 1] == U' ') --from;
  while (from > 0 && buffer_[from - 1] != U' ') --from;
  if (from < cursor_) erase(from, cursor_, screen);
}

void LineEditor::insert(std::u32string_view text, std::string& screen) {
  std::u32string accepted;
  for (const char32_t c : text) {
    if (!isPrintable(c)) continue;
    // The limit counts UTF-16 units, so a character outside the BMP costs 2. As soon as one
    // character would go over, the bell is sent and the rest of the text is refused.
    if (units_ + Utf16Length(accepted) + Utf16Length(c) > kMaxLine) {
      screen += '\a';
      break;
    }
    accepted.push_back(c);
  }
  if (accepted.empty()) return;
  const bool atEnd = cursor_ == buffer_.size();
  buffer_.insert(cursor_, accepted);
  cursor_ += accepted.size();
  units_ += Utf16Length(accepted);
  // The direct echo applies only when the cursor was at the end and the new text lands at or after
  // offset_. Anything else goes through a full refresh.
  if (atEnd && offset_ <= cursor_ - accepted.size()) {
    // Typing at the end: the characters themselves are the echo while they fit in the row.
    int columns = 0;
    for (std::size_t i = offset_; i < cursor_; ++i) columns += DisplayWidth(buffer_[i]);
    // If the new text would open the visible part with a zero-width mark, the mark would stand
    // alone at the row's start, so refresh is used instead.
    const bool leadingMark = offset_ == cursor_ - accepted.size() && DisplayWidth(accepted[0]) == 0;
    if (columns <= available() && !leadingMark) {
      screen += toUtf8(accepted);
      column_ = promptColumns_ + columns;
      return;
    }
  }
  refresh(screen);
}

void LineEditor::erase(std::size_t from, std::size_t to, std::string& screen) {
  // units_ is reduced by the UTF-16 length of exactly the characters about to be removed, before
  // they are erased.
  units_ -= Utf16Length(std::u32string_view(buffer_).substr(from, to - from));
  buffer_.erase(from, to - from);
  cursor_ = from;
  refresh(screen);
}

void LineEditor::moveTo(std::size_t position, std::string& screen) {
  if (position == cursor_) return;
  cursor_ = position;
  refresh(screen);
}

void LineEditor::recall(std::size_t index, std::string& screen) {
  // Leaving the line being typed saves it in draft_, so moving Down back to history_.size()
  // restores it.
  if (historyIndex_ == history_.size()) draft_ = buffer_;
  historyIndex_ = index;
  buffer_ = index == history_.size() ? draft_ : ToUtf32(history_[index]);
  units_ = Utf16Length(buffer_);
  cursor_ = buffer_.size();
  refresh(screen);
}

void LineEditor::complete(std::string& screen) {
  const bool secondTab = lastWasTab_;
  lastWasTab_ = true;
  if (!completer_) {
    screen += '\a';
    return;
  }
  const std::u16string before = ToUtf16(std::u32string_view(buffer_).substr(0, cursor_));
  const Completion completion = completer_(before);
  // A start beyond the text before the cursor is handled like having no candidates.
  if (completion.candidates.empty() || completion.start > before.size()) {
    screen += '\a';
    return;
  }
  const std::u32string word = ToUtf32(std::u16string_view(before).substr(completion.start));
  std::u32string replacement;
  // A single candidate is inserted whole plus a space. Several are cut to their longest common
  // prefix; for example, "print" and "private" give "pri".
  if (completion.candidates.size() == 1) {
    replacement = ToUtf32(completion.candidates.front()) + U" ";
  } else {
    replacement = ToUtf32(completion.candidates.front());
    for (const auto& candidate : completion.candidates) {
      const std::u32string other = ToUtf32(candidate);
      std::size_t common = 0;
      while (common < replacement.size() && common < other.size() &&
             replacement[common] == other[common]) {
        ++common;
      }
      replacement.resize(common);
    }
  }
  // Only a replacement longer than the typed word changes the buffer. It replaces the word ending
  // at the cursor, keeping only printable characters that fit within kMaxLine.
  if (replacement.size() > word.size()) {
    const std::size_t from = cursor_ - word.size();
    std::u32string accepted;
    std::size_t units = units_ - Utf16Length(word);
    for (const char32_t c : replacement) {
      if (!isPrintable(c)) continue;
      if (units + Utf16Length(c) > kMaxLine) break;
      accepted.push_back(c);
      units += Utf16Length(c);
    }
    buffer_.replace(from, word.size(), accepted);
    cursor_ = from + accepted.size();
    units_ = units;
    refresh(screen);
    return;
  }
  // With nothing to add, a first Tab rings the bell, and a second Tab in a row lists the
  // candidates.
  if (secondTab) {
    listCandidates(completion.candidates, screen);
  } else {
    screen += '\a';
  }
}

void LineEditor::listCandidates(const std::vector<std::u16string>& candidates,
                                std::string& screen) {
  // Each name as it is shown: printable characters only, cut to fit in a row.
  std::vector<std::u32string> names;
  std::vector<int> widths;
  int widest = 0;
  for (const auto& candidate : candidates) {
    std::u32string name;
    int columns = 0;
    for (const char32_t c : ToUtf32(candidate)) {
      if (!isPrintable(c)) continue;
      const int w = DisplayWidth(c);
      // Each name is cut to width_-1 columns, and leading zero-width characters are skipped so a
      // name never opens with a mark.
      if (columns + w > width_ - 1 || (name.empty() && w == 0)) continue;
      name.push_back(c);
      columns += w;
    }
    names.push_back(std::move(name));
    widths.push_back(columns);
    widest = std::max(widest, columns);
  }
  // A column is the widest name plus two blanks. For example, width 80 and widest 10 give
  // columnWidth 12 and (80+1)/12 = 6 names per row. Names fill the grid column by column, so index
  // = column * rows + row.
  const int columnWidth = widest + 2;
  const std::size_t perRow = std::max(1, (width_ + 1) / columnWidth);
  const std::size_t rows = (names.size() + perRow - 1) / perRow;
  screen += "\r\n";
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < perRow; ++column) {
      const std::size_t index = column * rows + row;
      if (index >= names.size()) break;
      // The padding is taken from the width of the name in the previous column of this row, which
      // is index - rows.
      if (column > 0) screen.append(columnWidth - widths[index - rows], ' ');
      screen += toUtf8(names[index]);
    }
    screen += "\r\n";
  }
  // The listing moves the output below the line, so refresh writes the prompt and the line again.
  refresh(screen);
}

LineEditor::Event LineEditor::finish(Event event, std::string& screen) {
  if (event == Event::EndOfInput) {
    screen += "\r\n";
    return event;
  }
  // The cursor is moved to the line's end first so the line break comes after the whole line.
  moveTo(buffer_.size(), screen);
  // "^C" where it fits in the row; a terminal would wrap it into a row of its own.
  if (event == Event::Interrupt && column_ + 2 <= width_) screen += "^C";
  screen += "\r\n";
  if (event == Event::Line) {
    done_ = ToUtf16(buffer_);
    // Empty lines and repeats of the newest entry are not stored. Beyond kHistoryLines entries,
    // the oldest is dropped.
    if (!done_.empty() && (history_.empty() || history_.back() != done_)) {
      history_.push_back(done_);
      if (history_.size() > kHistoryLines) history_.pop_front();
    }
  }
  buffer_.clear();
  units_ = 0;
  cursor_ = 0;
  offset_ = 0;
  historyIndex_ = history_.size();
  draft_.clear();
  return event;
}

// Columns left for the line after the prompt, with one kept free for the cursor at the edge. The
// result is at least 1 even when the prompt fills the row.
int LineEditor::available() const {
  return std::max(1, width_ - 1 - promptColumns_);
}

void LineEditor::refresh(std::string& screen) {
  const int room = available();
  // The shown part keeps its start while the cursor stays in the row; otherwise it starts
  // where the cursor ends up at the row's right edge (or left edge, when it moved left of it).
  if (cursor_ < offset_) offset_ = cursor_;
  int columns = 0;
  // Measures from offset_ up to the cursor, stopping as soon as the width passes room.
  for (std::size_t i = offset_; i < cursor_ && columns <= room; ++i) {
    columns += DisplayWidth(buffer_[i]);
  }
  // If the cursor does not fit, offset_ becomes the leftmost start from which it still fits. For
  // example, room 10, single-width characters and cursor 25 give offset_ 15.
  if (columns > room) {
    columns = 0;
    std::size_t start = cursor_;
    while (start > offset_) {
      const int w = DisplayWidth(buffer_[start - 1]);
      if (columns + w > room) break;
      columns += w;
      --start;
    }
    offset_ = start;
  }
  // Room left at the end (after an erase) is filled from the left.
  if (offset_ > 0) {
    int used = 0;
    for (std::size_t i = offset_; i < buffer_.size() && used <= room; ++i) {
      used += DisplayWidth(buffer_[i]);
    }
    // Characters before offset_ are pulled back in while everything from offset_ to the end still
    // fits in room.
    while (offset_ > 0 && used + DisplayWidth(buffer_[offset_ - 1]) <= room) {
      used += DisplayWidth(buffer_[--offset_]);
    }
  }
  // A combining mark cannot open the row.
  while (offset_ < cursor_ && DisplayWidth(buffer_[offset_]) == 0) ++offset_;

  std::u32string shown;
  int shownColumns = 0;
  int cursorColumn = 0;
  for (std::size_t i = offset_; i < buffer_.size(); ++i) {
    const int w = DisplayWidth(buffer_[i]);
    // Leading zero-width characters are skipped and the row stops at room columns. cursorColumn
    // ends as the width of the shown characters before the cursor.
    if (shown.empty() && w == 0) continue;
    if (shownColumns + w > room) break;
    shown.push_back(buffer_[i]);
    shownColumns += w;
    if (i < cursor_) cursorColumn = shownColumns;
  }
  screen += '\r';
  screen += text::Utf16ToUtf8(prompt_);
  screen += toUtf8(shown);
  // ESC "[K" clears the rest of the row, then CR and ESC "[nC" put the cursor at its column. The
  // guard is there because a count of 0 would still move one column.
  screen += "\x1b[K\r";
  const int column = promptColumns_ + cursorColumn;
  column_ = column;
  if (column > 0) screen += "\x1b[" + std::to_string(column) + "C";
}

}  // namespace velmar::term
