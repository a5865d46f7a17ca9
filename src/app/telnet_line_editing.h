// The line editor of SSH sessions, lent to Telnet clients in character mode.
#pragma once

#include "telnet/line_editing.h"

namespace velmar::app {

// Gives every Telnet connection in character mode an term::LineEditor of its own.
telnet::LineEditingFactory SshLineEditing();

}  // namespace velmar::app
