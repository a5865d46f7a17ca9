#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "term/line_editor.h"
#include "text/completion.h"

namespace velmar::telnet {

// Line editing on the server's side for a client in character mode: keystroke bytes in, the
// completed line and the bytes that keep the client's screen in step out. The one in use is
// term::LineEditor (TermLineEditing), the editor of SSH sessions, so that a Telnet user gets
// the same keys, history and completion as an SSH user; tests put a recording one in its place.
class LineEditing {
 public:
  // What a byte did: the editor's own events, so that nothing translates them.
  using Event = term::LineEditor::Event;
  using Completer = std::function<text::Completion(std::u16string_view beforeCursor)>;

  virtual ~LineEditing() = default;
  // Starts a new, empty line behind `prompt`, which is on the screen already.
  virtual void begin(std::u16string_view prompt) = 0;
  // Takes one byte the client typed; appends what the screen needs to `screen`.
  virtual Event feed(unsigned char byte, std::string& screen) = 0;
  // The window is now `width` columns wide; the line is redrawn into `screen`.
  virtual void resize(int width, std::string& screen) = 0;
  // The line completed by the last Event::Line.
  virtual std::u16string take() = 0;
  virtual void setCompleter(Completer completer) = 0;
};

// Makes the line editing of one connection for a window `width` columns wide.
using LineEditingFactory = std::function<std::unique_ptr<LineEditing>(int width)>;

// Gives each connection a term::LineEditor of its own.
LineEditingFactory TermLineEditing();

}  // namespace velmar::telnet
