/*
 * Builds the shared configuration objects for shell sessions and for the SSH server. The session
 * configuration holds the command table, with a who command that reads the sessions from
 * AccessControl, plus hooks that give each session an API client for as long as it is connected
 * and complete command lines against the current directory. The SSH configuration passes each
 * admission, password or key check and close to AccessControl, tagged as "ssh", and hands each
 * opened session channel to the shell.
 */
#include "app/shell_factory.h"

#include <functional>
#include <memory>

#include "api/json_rpc.h"
#include "shell/command_table.h"
#include "shell/complete.h"
#include "shell/uptime.h"
#include "shell/who.h"
#include "ssh/shell_channel.h"

namespace velmar::app {

namespace {

constexpr std::string_view kSsh = "ssh";

}  // namespace

std::shared_ptr<const session::SessionConfig> StandardSessionConfig(
    std::shared_ptr<access::AccessControl> access, session::IdleLimit idle) {
  auto config = std::make_shared<session::SessionConfig>();
  config->idle = idle;
  config->commands = shell::CommandTable();
  // The lambda captures its own copy of `access` before the next line moves it away; swapping the
  // two lines would capture a null pointer.
  config->commands.push_back(shell::WhoCommand([access] { return access->Sessions(); }));
  config->access = std::move(access);
  // Each session talks to the server through its own API client, from connect to disconnect.
  config->onConnect = [](session::Session& session) {
    session.resources = std::make_shared<api::SessionClient>();
  };
  config->onDisconnect = [](session::Session& session) { session.resources.reset(); };
  // Completion offers command words and the names under the session's current directory; the
  // directory is read only when the callback is called.
  config->complete = [](session::Session& session, std::u16string_view beforeCursor) {
    return shell::CompleteCommandLine(beforeCursor, session.CommandWords(),
                                      [&session] { return shell::ChildNames(session.currentDir); });
  };
  return config;
}

std::shared_ptr<const ssh::ServerConfig> SshServerConfig(
    const SshSettings& settings, std::shared_ptr<access::AccessControl> access,
    std::shared_ptr<const session::SessionConfig> shell, std::u16string loginMessage) {
  auto config = std::make_shared<ssh::ServerConfig>();
  config->hostKeyPath = settings.hostKeyPath;
  config->authorizedKeysDir = settings.authorizedKeysDir;
  config->writeLimit = settings.writeLimit;
  config->loginDeadlines = access->loginDeadlines();
  config->admit = [access](const std::string& address) {
    return access->TransportOpened(address, kSsh);
  };
  config->checkPassword = [access](const std::string& user, std::string_view password,
                                   const std::string& address,
                                   const std::function<bool()>& connected) {
    return access->CheckPassword(user, password, address, kSsh, connected);
  };
  config->checkKey = [access](const std::string& user, const session::KeyAttempt& key,
                              const std::string& address) {
    return access->CheckKey(user, key, address, kSsh);
  };
  config->closed = [access](const std::string& address, const std::string& user) {
    access->TransportClosed(address, user, kSsh);
  };
  // The session configuration and login message are moved into the callback once and shared by
  // every channel it runs.
  config->onSession = [shell = std::move(shell), loginMessage = std::move(loginMessage)](
                          ssh::Channel& channel) { ssh::RunShell(channel, shell, loginMessage); };
  return config;
}

void MarkServiceStart() {
  shell::SetUptimeStart();
}

}  // namespace velmar::app
