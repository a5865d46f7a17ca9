// who: the sessions open on every transport, for the administrator.
#pragma once

#include <functional>
#include <vector>

#include "json/value.h"
#include "session/session.h"
#include "session/session_registry.h"

namespace velmar::shell {

// The document of `who -json`: {"sessions":[{"user", "address", "since", "path"}]}, the user
// null for the guest of a shell without login, "since" an ISO 8601 time.
json::JsonValue SessionsJson(const std::vector<session::SessionInfo>& sessions);

// Gives the sessions `who` lists, in the order they were opened.
using SessionList = std::function<std::vector<session::SessionInfo>()>;

// The dispatch row of `who` (level 10, only for users who logged in): lists the sessions;
// with -json as one document (SessionsJson).
session::Command WhoCommand(SessionList sessions);

}  // namespace velmar::shell
