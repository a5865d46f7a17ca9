/*
 * Wraps term::LineEditor behind the LineEditing interface: each call is passed straight to the one
 * editor the object owns, and the factory builds a new editor for each connection's window width.
 */
#include "telnet/line_editing.h"

#include <memory>
#include <utility>

namespace velmar::telnet {

namespace {

class Editing final : public LineEditing {
 public:
  explicit Editing(int width) : editor_(width) {}

  void begin(std::u16string_view prompt) override { editor_.begin(prompt); }
  Event feed(unsigned char byte, std::string& screen) override {
    return editor_.feed(byte, screen);
  }
  void resize(int width, std::string& screen) override { editor_.resize(width, screen); }
  std::u16string take() override { return editor_.take(); }
  void setCompleter(Completer completer) override { editor_.setCompleter(std::move(completer)); }

 private:
  term::LineEditor editor_;
};

}  // namespace

LineEditingFactory TermLineEditing() {
  // Each call of the factory makes a separate editor, so no two connections share line or history
  // state.
  return [](int width) { return std::make_unique<Editing>(width); };
}

}  // namespace velmar::telnet
