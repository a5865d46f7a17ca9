/*
 * Turns velmar's arguments into an Options value using CLI11. ParseCommandLine builds a CLI::App
 * and registers each group of options through the Add* helpers. Most values bind straight into
 * result.options; those that need a second look after parsing go into a ParseState. After
 * app.parse, CompleteOptions runs the checks that span several options, reads the password file
 * and applies the --demo defaults. Help and version requests arrive as CLI11 exceptions and become
 * stdout text with exit 0. Any other parse or validation failure becomes exit 64 with a usage
 * synopsis. Only a fully successful pass sets run.
 */
#include "app/options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <CLI/CLI.hpp>

#include "app/controller.h"
#include "platform/executable_version.h"
#include "platform/socket_address.h"
#include "text/encoding.h"

namespace velmar::app {
namespace {

// About nine years: any longer and the deadline would not fit the clock's range.
constexpr double kMaxShutdownMinutes = 5e6;
// One day: 24 × 60 × 60 = 86400 seconds.
constexpr int kMaxRequestTimeoutSeconds = 86400;
constexpr int kMaxReplyMib = 4096;
// 365 × 24 × 60 = 525600 minutes.
constexpr int kMaxIdleMinutes = 525600;  // a year

// Passed to the CLI::App constructor, so --help prints it above the option list.
constexpr const char* kDescription =
    "Velmar puts a Telnet shell on an IP-Symcon home-automation server. It checks the\n"
    "server through its JSON-RPC API (http://HOST:PORT/api/), then listens for Telnet\n"
    "clients; every client gets the \"IPS Terminal Server\" shell (at once, or after a\n"
    "login with --users) and can browse the object tree (ls, cd, show), set variables, run\n"
    "scripts, search names, see uptimes and ping hosts. Type help in the shell for the\n"
    "commands.\n"
    "\n"
    "stdout carries only the service's states, one line each as they change:\n"
    "\"IPS Version <v> detected.\", \"Connected\", \"Online\", and at the end \"Offline\",\n"
    "\"Disconected\". Everything else (where to connect, warnings, errors) goes to stderr.\n";

// Set with app.footer, so --help prints it after the option list.
constexpr const char* kFooter =
    "\n"
    "Examples:\n"
    "  velmar --demo                      try it out against a simulated server with a demo\n"
    "                                     home, then: telnet 127.0.0.1 2323\n"
    "  velmar --listen 127.0.0.1 --telnet-port 2323\n"
    "                                     serve the IP-Symcon server on this machine\n"
    "  velmar --host 192.168.1.10 --port 82 --username me@example.com \\\n"
    "         --password-file /etc/velmar/password --shutdown-minutes 0\n"
    "                                     a remote server's web-server port; runs until stopped\n"
    "\n"
    "Connecting to IP-Symcon: port 3777 answers only on the server's own machine and needs no\n"
    "credentials. From another machine use a port of one of the server's web servers (for\n"
    "example 82, or 443 with --tls) with the licence user name (an e-mail address) and the\n"
    "remote-access password.\n"
    "\n"
    "Security: without --users there is no login. Anyone who can reach the Telnet port then\n"
    "controls the IP-Symcon server; use --listen 127.0.0.1 unless the network is trusted.\n"
    "With --users FILE (made with velmar-passwd) every client logs in; level 1 may look\n"
    "around (help, ls, cd, show, find, uptime), level 5 also set, run and ping, level 10 also\n"
    "who. Telnet itself is not encrypted: passwords cross the network in clear text.\n"
    "\n"
    "Telnet negotiation: with --telnet-negotiation first (the default with --users) every\n"
    "connection starts with the usual offers of a Telnet server (server echo, window size,\n"
    "binary mode), so that telnet and busybox telnet hide the password and report their\n"
    "window; a raw client such as nc sees these 15 bytes first. With client (the default\n"
    "without --users) they wait for the client's first Telnet command, and nc gets plain\n"
    "text only. Scripts are better served by SSH one-shot commands (below).\n"
    "\n"
    "SSH: --ssh-port N (2222, say) serves the same shell over SSH to the users of --users,\n"
    "encrypted, with line editing, history (Up/Down) and Tab completion. They log in with\n"
    "their password or with a key listed in DIR/NAME (--ssh-authorized-keys DIR, one file in\n"
    "authorized_keys format per user name). The host key is made on the first start (Ed25519)\n"
    "and its fingerprint printed at every start. A command after the host runs without\n"
    "greeting or prompt: ssh -p 2222 alice@host 'cd 12345; ls -v'. Its exit status is 0, 1\n"
    "when a command could not do its work (the list stops there), 2 for \"Permission\n"
    "denied.\", 255 when the IP-Symcon server could not be reached.\n"
    "Audit lines (connections, logins, refusals, set and run) go to stderr as\n"
    "\"velmar: audit: ...\". SIGHUP reloads the users file and reopens the audit log.\n"
    "\n"
    "Stopping: Ctrl+C, SIGTERM or the shutdown timer switch the service off in order (every\n"
    "Telnet and SSH connection is closed) and end the program with status 0.\n"
    "\n"
    "Exit status: 0 after an orderly stop, 1 when the server check fails, 2 when the Telnet\n"
    "or SSH port cannot be bound, 64 for bad options, a bad users file or an unusable host key.\n";

// Returns only the first line; anything after it is ignored, and an empty file yields an empty
// password. The thrown ValidationError is a CLI::ParseError, so ParseCommandLine reports it as a
// usage error with exit 64.
std::string ReadPasswordFile(const std::string& path) {
  // Binary mode leaves a Windows line ending in place, for the loop below to strip.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CLI::ValidationError("--password-file", "cannot read " + path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// The options in the order --help lists them, one group per function, so that an option is
// added (or changed) in one place. The values land in `o`; what needs a look after parsing is
// kept in `later`.
struct ParseState {
  // Empty means --password-file was not given; the file is read only after parsing succeeds.
  std::string passwordFile;
  // Kept so CompleteOptions can ask whether --telnet-port was given at all. The value alone cannot
  // tell an explicit 23 from the default.
  CLI::Option* telnetPort = nullptr;
  // Matches the default of Options::httpReuse (true); CompleteOptions turns "on"/"off" into that
  // bool.
  std::string httpReuse = "on";
  std::string telnetNegotiation;  // empty: by --users
};

void AddServerOptions(CLI::App& app, Options& o, ParseState& later) {
  app.add_option("--host", o.host, "IP-Symcon server host name or address")
      ->capture_default_str()
      ->type_name("TEXT")
      ->check([](const std::string& value) {
        // CLI11's validator convention: an empty string accepts the value, and any other text is
        // the error message.
        return value.empty() ? std::string("must not be empty") : std::string();
      });
  app.add_option("--port", o.port, "IP-Symcon server port")
      ->capture_default_str()
      ->type_name("N")
      ->check(CLI::Range(1, 65535).description(""));
  app.add_option("--username", o.username, "user name for the server (not needed on port 3777)");
  auto* password =
      app.add_option("--password", o.password,
                     "password for the server (others can see it: prefer --password-file)");
  // excludes makes "--password X --password-file F" a parse error, so o.password is still empty
  // when the file is read.
  app.add_option("--password-file", later.passwordFile,
                 "read the password from the first line of FILE")
      ->excludes(password)
      ->type_name("FILE");
  app.add_option("--request-timeout", o.requestTimeoutSeconds,
                 "give up on a server reply after SECONDS (0 = wait for ever)")
      ->capture_default_str()
      ->type_name("SECONDS")
      ->check(CLI::Range(0, kMaxRequestTimeoutSeconds).description(""));
  app.add_option("--max-reply-mib", o.maxReplyMib, "refuse server replies larger than N MiB")
      ->capture_default_str()
      ->type_name("N")
      ->check(CLI::Range(1, kMaxReplyMib).description(""));
}

void AddTelnetOptions(CLI::App& app, Options& o, ParseState& later) {
  // No capture_default_str, because the default depends on --demo and is filled in by
  // CompleteOptions.
  later.telnetPort = app.add_option("--telnet-port", o.telnetPort,
                                    "Telnet port (default 23, 2323 with --demo; 0 = any free port)")
                         ->type_name("N")
                         ->check(CLI::Range(0, 65535).description(""));
  app.add_option("--console-chars", o.consoleChars, "console width in characters for Telnet output")
      ->capture_default_str()
      ->type_name("N")
      ->check(CLI::Range(1, kMaxConsoleChars).description(""));
  app.add_option("--telnet-negotiation", later.telnetNegotiation,
                 "first: offer character mode (server echo, line editing), window size and "
                 "binary mode at connect; client: only once the client negotiates (default: "
                 "first with --users, else client)")
      ->type_name("first|client")
      ->check(CLI::IsMember({"first", "client"}));
  app.add_option("--listen", o.listen,
                 "listen only on this numeric address (repeatable; default: all)")
      ->type_name("ADDR")
      ->allow_extra_args(false)
      ->check([](const std::string& value) {
        // The port 0 is only there to satisfy the parser; this is purely a check that the text is
        // a numeric address.
        if (platform::ParseNumericAddress(value, 0)) return std::string();
        return "'" + value + "' is not a numeric IPv4 or IPv6 address";
      });
}

void AddShutdownOption(CLI::App& app, Options& o) {
  app.add_option("--shutdown-minutes", o.shutdownMinutes,
                 "switch off and exit after X minutes (0 = never; 0.05 = 3 s)")
      ->capture_default_str()
      ->type_name("X")
      ->check(CLI::Range(0.0, kMaxShutdownMinutes).description(""));
}

void AddTlsOptions(CLI::App& app, Options& o) {
  auto* tls = app.add_flag("--tls", o.tls, "talk to the server over HTTPS");
  app.add_flag("--insecure", o.insecure, "with --tls: skip the certificate check (self-signed)")
      ->needs(tls);
}

void AddConnectionOptions(CLI::App& app, Options& o, ParseState& later) {
  app.add_option("--http-reuse", later.httpReuse,
                 "keep server connections open between requests (off: a new one per request)")
      ->capture_default_str()
      ->type_name("on|off")
      ->check(CLI::IsMember({"on", "off"}));
  app.add_option("--parallel-requests", o.parallelRequests,
                 "requests that a listing has in flight at once (1 = one at a time)")
      ->capture_default_str()
      ->type_name("N")
      ->check(CLI::Range(1, 64).description(""));
}

void AddDemoOptions(CLI::App& app, Options& o) {
  auto* demo = app.add_flag("--demo", o.demo, "serve a built-in simulated server with a demo home");
  app.add_option("--demo-port", o.demoPort,
                 "with --demo: its port on 127.0.0.1 (0 = any free port)")
      ->capture_default_str()
      ->type_name("N")
      ->check(CLI::Range(0, 65535).description(""))
      ->needs(demo);
}

// Login, levels, read-only mode, audit trail and connection limits of the Telnet shell.
void AddAccessOptions(CLI::App& app, Options& o) {
  app.add_option("--users", o.users,
                 "users file (NAME:LEVEL:HASH lines, made with velmar-passwd): clients must log "
                 "in; SIGHUP reloads it")
      ->type_name("FILE");
  app.add_option("--audit-log", o.auditLog,
                 "append the audit lines to FILE as well as stderr (reopened on SIGHUP)")
      ->type_name("FILE");
  app.add_flag("--read-only", o.readOnly, "refuse set and run for everyone");
  app.add_option("--max-connections", o.maxConnections,
                 "connections (Telnet and SSH) at most at once (0 = no limit)")
      ->capture_default_str()
      ->type_name("N")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()).description(""));
  app.add_option("--max-per-address", o.maxPerAddress,
                 "connections (Telnet and SSH) at most from one address (0 = no limit)")
      ->capture_default_str()
      ->type_name("N")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()).description(""));
  app.add_option("--idle-minutes", o.idleMinutes,
                 "close a session that has waited at its prompt N minutes without input (0 = "
                 "never)")
      ->capture_default_str()
      ->type_name("N")
      ->check(CLI::Range(0, kMaxIdleMinutes).description(""));
}

// The SSH front end.
void AddSshOptions(CLI::App& app, Options& o) {
  // The default -1 (no SSH) lies outside the range, so SSH can be turned off only by leaving the
  // option out.
  auto* port = app.add_option("--ssh-port", o.sshPort,
                              "serve the shell over SSH on port N too (needs --users; 0 = any "
                              "free port)")
                   ->type_name("N")
                   ->check(CLI::Range(0, 65535).description(""));
  app.add_option("--ssh-host-key", o.sshHostKey,
                 "the SSH host key (made on first start; default $STATE_DIRECTORY, else "
                 "$XDG_STATE_HOME/velmar or ~/.local/state/velmar: ssh_host_ed25519_key)")
      ->type_name("FILE")
      ->needs(port);
  app.add_option("--ssh-authorized-keys", o.sshAuthorizedKeys,
                 "key logins: DIR/NAME lists the keys of user NAME (authorized_keys format)")
      ->type_name("DIR")
      ->needs(port);
}

// What the options say together, after parsing: checks across options, the password file,
// and the defaults that --demo changes. Raises CLI::ValidationError.
void CompleteOptions(const CLI::App& app, Options& o, const ParseState& later) {
  // Catches values such as "nan" that get past the Range check.
  if (!std::isfinite(o.shutdownMinutes))
    throw CLI::ValidationError("--shutdown-minutes", "must be a number of minutes");
  // Overrides o.password, which the excludes rule guarantees is still empty here.
  if (!later.passwordFile.empty()) o.password = ReadPasswordFile(later.passwordFile);
  o.httpReuse = later.httpReuse == "on";
  // Examples: no --telnet-negotiation plus --users F gives true; no --users gives false; an
  // explicit "client" gives false even with --users.
  o.telnetNegotiateFirst =
      later.telnetNegotiation.empty() ? !o.users.empty() : later.telnetNegotiation == "first";
  if (o.demo) {
    if (app.count("--host") > 0 || app.count("--port") > 0)
      throw CLI::ValidationError("--demo",
                                 "runs its own server on 127.0.0.1; --host and --port do "
                                 "not apply (use --demo-port)");
    if (o.tls) throw CLI::ValidationError("--demo", "the demo server speaks plain HTTP only");
    // An explicit --telnet-port 23 stays 23; only an absent option turns into 2323.
    if (later.telnetPort->count() == 0) o.telnetPort = 2323;
    // Without --listen the demo binds loopback only; any explicit --listen addresses are kept as
    // given.
    if (o.listen.empty()) o.listen = {"127.0.0.1"};
  }
  // Any value of 0 or more means SSH was asked for (0 is any free port), and SSH always
  // authenticates against the users file.
  if (o.sshPort >= 0 && o.users.empty())
    throw CLI::ValidationError("--ssh-port", "SSH logs its users in: give a users file (--users)");
  // Compared only when above 0: two 0s each get their own free port and cannot clash.
  if (o.sshPort > 0 && o.sshPort == o.telnetPort)
    throw CLI::ValidationError("--ssh-port", "must differ from the Telnet port");
}

// Uses kExitUsage (64) for every CLI::ParseError, including the ValidationErrors thrown by
// CompleteOptions and ReadPasswordFile.
ParsedCommandLine UsageError(const CLI::ParseError& e) {
  ParsedCommandLine result;
  result.exitCode = kExitUsage;
  result.err =
      "velmar: " + std::string(e.what()) + "\n" +
      "Usage: velmar [--host TEXT] [--port N] [--username TEXT] [--password TEXT | "
      "--password-file FILE] [--request-timeout SECONDS] [--max-reply-mib N] "
      "[--telnet-port N] [--console-chars N] [--telnet-negotiation first|client] [--listen "
      "ADDR]... [--shutdown-minutes X] [--tls [--insecure]] [--http-reuse on|off] "
      "[--parallel-requests N] [--demo [--demo-port N]] [--users FILE] [--audit-log "
      "FILE] [--read-only] [--max-connections N] [--max-per-address N] [--idle-minutes N] "
      "[--ssh-port N "
      "[--ssh-host-key FILE] [--ssh-authorized-keys DIR]]\n"
      "Run 'velmar --help' for what each option does.\n";
  return result;
}

// --help and --version: the text on stdout, exit 0.
ParsedCommandLine PrintedAndDone(const CLI::App& app, const CLI::ParseError& e) {
  std::ostringstream out, err;
  app.exit(e, out, err);
  ParsedCommandLine result;
  result.exitCode = kExitOk;
  result.out = out.str();
  return result;
}

}  // namespace

std::string VersionText() {
  return text::Utf16ToUtf8(platform::FormatVersion(platform::OwnFileVersion(), false));
}

// Returns false for anything that is not a numeric address, such as a host name.
bool IsLoopbackAddress(const std::string& address) {
  const auto parsed = platform::ParseNumericAddress(address, 0);
  if (!parsed) return false;
  if (parsed->family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&parsed->storage);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  // Any family other than AF_INET is treated as IPv6 here.
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&parsed->storage)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine result;
  ParseState later;

  CLI::App app(kDescription, "velmar");
  app.footer(kFooter);
  // Sets the width of the option-name column in the --help layout.
  app.get_formatter()->column_width(30);
  // --version makes parse throw CLI::CallForVersion, which is caught below.
  app.set_version_flag("--version", "velmar " + VersionText(), "Print the version and exit");
  AddServerOptions(app, result.options, later);
  AddTelnetOptions(app, result.options, later);
  AddShutdownOption(app, result.options);
  AddTlsOptions(app, result.options);
  AddConnectionOptions(app, result.options, later);
  AddDemoOptions(app, result.options);
  AddAccessOptions(app, result.options);
  AddSshOptions(app, result.options);

  // CompleteOptions sits inside the try, so its ValidationErrors are reported exactly like parse
  // errors.
  try {
    app.parse(argc, argv);
    CompleteOptions(app, result.options, later);
  } catch (const CLI::CallForHelp& e) {
    return PrintedAndDone(app, e);
  } catch (const CLI::CallForVersion& e) {
    return PrintedAndDone(app, e);
  } catch (const CLI::ParseError& e) {
    return UsageError(e);
  }
  // Reached only when parsing and CompleteOptions both succeeded; every early return leaves run
  // false.
  result.run = true;
  return result;
}

}  // namespace velmar::app
