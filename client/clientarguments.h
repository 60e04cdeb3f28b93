// The command line of gravix-client, parsed and checked before anything is
// sent, so that a usage error never costs a password prompt or a
// connection. Pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/resultformatter.h"

namespace gravix {

enum class ClientCommand {
  kSummary,
  kDone,
  kExperiment,
  kMeasurements,
  kTable,
  kGet,
  kPut,
  kPass,
  kPing
};

struct ClientArguments {
  // --help or -h was given; command says for which command, if any.
  bool help = false;
  // --version or -V was given (and no --help).
  bool version = false;
  std::optional<ClientCommand> command;
  // A name or a numeric address; an IPv6 address given in brackets
  // ("[::1]", "[fe80::1%eth0]") is kept without them.
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultPortNumber;
  std::string ident = "gravix-client";
  // Unset: a table on a terminal, TSV otherwise.
  std::optional<OutputFormat> format;
  std::chrono::milliseconds timeout{30000};
  std::optional<std::string> passphrase_file;
  // --tls (or GRAVIX_TLS=1, or --cacert): the connection runs inside TLS.
  bool tls = false;
  // --cacert: trust only this CA file instead of the system's store.
  std::optional<std::string> cacert;
  // --quiet or -q (ping only): print nothing, the exit status says it all.
  bool quiet = false;
  // --verbose or -v (ping only): also print the time the server took.
  bool verbose = false;
  // The command's own operands, in order (IDs, NAME=VALUE pairs, ...).
  std::vector<std::string> operands;
};

// The environment variables that give defaults for options. An unset or
// empty variable gives none.
struct ClientEnvironment {
  std::optional<std::string> host;  // GRAVIX_HOST, the default of --host
  std::optional<std::string> port;  // GRAVIX_PORT, the default of --port
  std::optional<std::string> tls;   // GRAVIX_TLS: "1" turns TLS on, "0" leaves it off
};

// A command line that cannot be run; the message says why in one line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Options may stand before or
// after the command; "--" ends the options. --host and --port default to
// `env`'s values, then to 127.0.0.1 and 51007. Throws UsageError for an
// unknown option or command, a bad option value (a bad GRAVIX_PORT only when
// --port is not given; GRAVIX_TLS other than 1 or 0), the wrong number of operands, an operand
// holding a blank, CR or LF (the protocol cannot carry it), more than four table conditions,
// or --quiet / --verbose with a command other than ping.
// With --help or --version nothing else is checked.
ClientArguments ParseClientArguments(const std::vector<std::string>& args,
                                     const ClientEnvironment& env = {});

// The version line: "gravix-client " and the file version of the build.
std::string ClientVersion();

// The help text: the whole synopsis, or one command's when given.
std::string ClientUsage(std::optional<ClientCommand> command = std::nullopt);

// Removes one trailing LF or CR LF, as gravix-client does with a passphrase
// file and a password read from standard input; other bytes stay.
std::string StripOneLineEnd(std::string text);

// Splits a table condition COLUMN=VALUE at its first "=".
Condition SplitCondition(const std::string& operand);

}  // namespace gravix
