/*
 * Turns the command-line words, together with the GRAVIX_HOST, GRAVIX_PORT and GRAVIX_TLS values,
 * into a ClientArguments, and produces the help and version texts. The kCommands table drives
 * both. It maps a command word to its ClientCommand and gives the operand bounds checked after
 * parsing. It also supplies the usage lines and descriptions that ClientUsage prints. Parsing is a
 * single pass that sorts each word into an option, the command word (the first non-option) or an
 * operand. Checks that need the whole line follow: help and version return early, then the
 * environment fills in defaults, and then operand counts and option-to-command rules are checked.
 * Every error is a UsageError carrying a message for the user.
 */
#include "client/clientarguments.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/net/netaddress.h"
#include "platform/posix/versionmarker.h"

namespace gravix {
namespace {

// One entry per command. min_operands and max_operands are inclusive bounds on the words after the
// command word.
struct CommandInfo {
  ClientCommand command;
  const char* name;
  const char* usage;
  const char* description;
  std::size_t min_operands;
  std::size_t max_operands;
};

// The same four-condition limit that Client::Table enforces. The table command therefore accepts 2
// + 4 = 6 operands at most.
constexpr std::size_t kMaxConditions = 4;

constexpr CommandInfo kCommands[] = {
    {ClientCommand::kSummary, "summary", "summary ID", "the summary text of an experiment", 1, 1},
    {ClientCommand::kDone, "done", "done", "experiments whose status is done", 0, 0},
    {ClientCommand::kExperiment, "experiment", "experiment ID", "the record of an experiment", 1,
     1},
    {ClientCommand::kMeasurements, "measurements",
     "measurements ID DEVICE SELECTOR [--passphrase-file F]",
     "measurements of an experiment; with a passphrase file (its one trailing\n"
     "LF or CR LF removed) the request is secure and wellmeasure is decrypted",
     3, 3},
    {ClientCommand::kTable, "table", "table TABLE COUNT_COLUMN [COLUMN=VALUE ...]",
     "rows of any table, up to four conditions", 2, 2 + kMaxConditions},
    {ClientCommand::kGet, "get", "get NAME=VALUE ... [--passphrase-file F]",
     "any GET line, as given; PW=YES needs a passphrase file", 1, SIZE_MAX},
    {ClientCommand::kPut, "put", "put ID STATUS", "set the status of an experiment", 2, 2},
    {ClientCommand::kPass, "pass", "pass ID",
     "check an experiment password read from standard input (one trailing\n"
     "LF or CR LF is removed; the rest is sent byte for byte)",
     1, 1},
    {ClientCommand::kPing, "ping", "ping [--quiet | -v]",
     "the handshake alone, then a clean close: checks that the server answers\n"
     "and accepts the password (-v adds the time taken, --quiet prints nothing)",
     0, 0},
};

// The description indented under the usage line.
std::string Describe(const CommandInfo& info) {
  std::string text = "  ";
  text += info.usage;
  text += "\n";
  std::string_view rest = info.description;
  // Each '\n'-separated piece gets its own six-space indent. For example, "put" yields "  put ID
  // STATUS\n      set the status of an experiment\n". When no '\n' remains, substr(0, npos) takes
  // the rest and the loop ends.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    text += "      ";
    text += rest.substr(0, end);
    text += '\n';
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return text;
}

// Linear search over the command table; returns nullptr for an unknown word.
const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& info : kCommands) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

const CommandInfo& InfoOf(ClientCommand command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return info;
  }
  // A command absent from the table falls back to the first entry instead of failing.
  return kCommands[0];
}

// `source` names where the text came from: "--port" or "GRAVIX_PORT".
std::uint16_t ParsePort(const std::string& text, const char* source) {
  // Requiring at most five digits and nothing else rules out signs, blanks and overflow in
  // strtoul. "65536" passes this test but fails the range check. "0" also fails, while "080" is
  // read as 80.
  const bool digits = !text.empty() && text.size() <= 5 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long value = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
  if (value < 1 || value > 65535) {
    throw UsageError(std::string(source) + " needs a number from 1 to 65535, not \"" + text + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

std::chrono::milliseconds ParseTimeout(const std::string& text) {
  char* end = nullptr;
  // strtod accepts forms such as "0.5" and "1e3". The `end` check rejects trailing text, and
  // !(seconds > 0) rejects NaN, zero and negative values.
  const double seconds = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(seconds > 0) || seconds > 86400) {
    throw UsageError("--timeout needs a number of seconds above 0 and at most 86400, not \"" +
                     text + "\"");
  }
  // The value is rounded to milliseconds with a floor of 1. For example, "2.5" gives 2500 ms, and
  // "0.0001" rounds to 0 and is raised to 1 ms.
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

}  // namespace

// Removes one line end only. For example, "pw\r\n" gives "pw", "pw\n\n" gives "pw\n", and a lone
// trailing "\r" is kept.
std::string StripOneLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

// Splits at the first '='. For example, "a=b=c" gives ("a", "b=c") and "a=" gives an empty value,
// while "=b" is rejected.
Condition SplitCondition(const std::string& operand) {
  const std::size_t equals = operand.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw UsageError("a table condition is written COLUMN=VALUE, not \"" + operand + "\"");
  }
  return {operand.substr(0, equals), operand.substr(equals + 1)};
}

ClientArguments ParseClientArguments(const std::vector<std::string>& args,
                                     const ClientEnvironment& env) {
  ClientArguments parsed;
  // After "--", every word is the command or an operand, so "-v" can be passed as an operand.
  bool options_ended = false;
  bool host_given = false;
  bool port_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && arg == "-h") {
      parsed.help = true;
      continue;
    }
    if (!options_ended && arg == "-V") {
      parsed.version = true;
      continue;
    }
    if (!options_ended && arg == "-q") {
      parsed.quiet = true;
      continue;
    }
    if (!options_ended && arg == "-v") {
      parsed.verbose = true;
      continue;
    }
    // A long option is written either "--name=value" or "--name value". A bare "--" was already
    // handled above.
    if (!options_ended && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg;
      std::optional<std::string> value;
      if (std::size_t equals = arg.find('='); equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
      }
      if (name == "--help" || name == "--version") {
        if (value) throw UsageError(name + " takes no value");
        (name == "--help" ? parsed.help : parsed.version) = true;
        continue;
      }
      if (name == "--tls" || name == "--quiet" || name == "--verbose") {
        if (value) throw UsageError(name + " takes no value");
        (name == "--tls" ? parsed.tls : name == "--quiet" ? parsed.quiet : parsed.verbose) = true;
        continue;
      }
      if (name != "--host" && name != "--port" && name != "--ident" && name != "--format" &&
          name != "--timeout" && name != "--passphrase-file" && name != "--cacert") {
        throw UsageError("unknown option " + name);
      }
      // The next word is taken as the value even when it starts with '-'. For example, "--ident
      // -q" sets ident to "-q".
      if (!value) {
        if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
        value = args[++i];
      }
      if (name == "--host") {
        if (value->empty()) throw UsageError("--host needs a host name or address");
        parsed.host = std::string(StripBrackets(*value));
        // host_given and port_given keep GRAVIX_HOST and GRAVIX_PORT from replacing a value given
        // on the line.
        host_given = true;
      } else if (name == "--port") {
        parsed.port = ParsePort(*value, "--port");
        port_given = true;
      } else if (name == "--ident") {
        parsed.ident = *value;
      } else if (name == "--format") {
        parsed.format = ParseOutputFormat(*value);
        if (!parsed.format)
          throw UsageError("--format is one of table, tsv, csv, json, not \"" + *value + "\"");
      } else if (name == "--timeout") {
        parsed.timeout = ParseTimeout(*value);
      } else if (name == "--cacert") {
        if (value->empty()) throw UsageError("--cacert needs a file name");
        parsed.cacert = *value;
        // A CA file only makes sense over TLS, so --cacert switches TLS on.
        parsed.tls = true;
      } else {
        if (value->empty()) throw UsageError("--passphrase-file needs a file name");
        parsed.passphrase_file = *value;
      }
      continue;
    }
    // The first non-option word is the command. Later words are operands even when they match a
    // command name.
    if (!parsed.command) {
      const CommandInfo* info = FindCommand(arg);
      if (info == nullptr) {
        // With help or version requested, unknown words are skipped, so "--help nonsense" still
        // prints help.
        if (parsed.help || parsed.version) continue;
        throw UsageError("unknown command \"" + arg + "\" (see --help)");
      }
      parsed.command = info->command;
      continue;
    }
    parsed.operands.push_back(arg);
  }
  // Help wins over version and skips every later check, including a missing command. A command
  // given alongside it selects that command's help.
  if (parsed.help) {
    parsed.version = false;
    return parsed;
  }
  if (parsed.version) return parsed;
  if (!parsed.command) throw UsageError("no command given (see --help)");
  // Environment values fill only what the line left unset, and an empty variable counts as unset.
  if (!host_given && env.host && !env.host->empty())
    parsed.host = std::string(StripBrackets(*env.host));
  if (!port_given && env.port && !env.port->empty())
    parsed.port = ParsePort(*env.port, "GRAVIX_PORT");
  if (env.tls && !env.tls->empty()) {
    if (*env.tls != "1" && *env.tls != "0") {
      throw UsageError("GRAVIX_TLS is 1 (TLS on) or 0, not \"" + *env.tls + "\"");
    }
    // GRAVIX_TLS can only switch TLS on. "0" leaves a --tls or --cacert from the line in force.
    if (*env.tls == "1") parsed.tls = true;
  }

  const CommandInfo& info = InfoOf(*parsed.command);
  const std::size_t n = parsed.operands.size();
  if (n < info.min_operands || n > info.max_operands) {
    // Too many table operands gets a message naming the condition limit. Every other count error
    // prints the command's usage line.
    if (*parsed.command == ClientCommand::kTable && n > info.max_operands) {
      throw UsageError("table takes at most four conditions");
    }
    throw UsageError(std::string("usage: gravix-client [options] ") + info.usage);
  }
  if (parsed.passphrase_file && *parsed.command != ClientCommand::kMeasurements &&
      *parsed.command != ClientCommand::kGet) {
    throw UsageError("--passphrase-file belongs to measurements and get only");
  }
  if ((parsed.quiet || parsed.verbose) && *parsed.command != ClientCommand::kPing) {
    throw UsageError(std::string(parsed.quiet ? "--quiet" : "--verbose") + " belongs to ping only");
  }
  if (parsed.quiet && parsed.verbose) throw UsageError("ping takes --quiet or -v, not both");
  for (const std::string& operand : parsed.operands) {
    // Operands are joined by blanks on a single request line, so a blank, CR or LF inside one
    // would change the line's meaning.
    if (operand.find_first_of(" \r\n") != std::string::npos) {
      // The operand is shown escaped so that the message stays on one line.
      throw UsageError("\"" + EscapeTsvValue(operand) +
                       "\": the protocol cannot carry a blank, CR or LF in a value");
    }
  }
  if (*parsed.command == ClientCommand::kTable) {
    // Each condition is checked here only for its error, so a malformed one fails before any
    // connection is made. The split result is discarded.
    for (std::size_t k = 2; k < n; ++k) SplitCondition(parsed.operands[k]);
  }
  return parsed;
}

std::string ClientVersion() { return std::string("gravix-client ") + GRAVIX_FILE_VERSION + "\n"; }

std::string ClientUsage(std::optional<ClientCommand> command) {
  // With a command, only that command's entry is printed. Otherwise the full text lists every
  // command and option.
  if (command) {
    const CommandInfo& info = InfoOf(*command);
    return std::string("usage: gravix-client [options] ") + info.usage + "\n\n" + Describe(info);
  }
  std::string text =
      "usage: gravix-client [--host H] [--port N] [--ident TEXT] [--format table|tsv|csv|json]\n"
      "                     [--timeout SECONDS] [--tls] [--cacert FILE] COMMAND ...\n"
      "\n"
      "Commands:\n";
  for (const CommandInfo& info : kCommands) text += Describe(info);
  text +=
      "\n"
      "Options:\n"
      "  --host H          server host name or address (default 127.0.0.1)\n"
      "  --port N          server port (default 51007)\n"
      "  --ident TEXT      identification text sent to the server (default gravix-client)\n"
      "  --format F        table (default on a terminal), tsv (default otherwise), csv, json\n"
      "  --timeout S       time limit in seconds for connecting and for each read (default 30)\n"
      "  --tls             talk to the server's TLS port: its certificate must be trusted\n"
      "                    (the system's trust store) and name the host given by --host\n"
      "  --cacert FILE     trust only the CA certificates in FILE (PEM); implies --tls\n"
      "  -q, --quiet       (ping) print nothing; the exit status is the answer\n"
      "  -v, --verbose     (ping) also print the time the server took to answer\n"
      "  -h, --help        this text; after a command, that command's\n"
      "  -V, --version     the program's version\n"
      "\n"
      "The environment variables GRAVIX_HOST and GRAVIX_PORT, when set, replace the\n"
      "defaults of --host and --port; GRAVIX_TLS=1 acts as --tls.\n"
      "\n"
      "The server password is taken, in this order, from the environment variable\n"
      "GRAVIX_PASSWORD; from the first line of the password file named by\n"
      "GRAVIX_PASSFILE (default ~/.gravixpass), which is ignored with a warning when\n"
      "group or others have any access to it (chmod 600 it); or asked for without\n"
      "echo when standard input is a terminal.\n"
      "\n"
      "Exit status: 0 success, 1 a local failure (standard output cannot be written),\n"
      "2 usage error, 3 server cannot be reached or the connection failed (also a TLS\n"
      "certificate that is not trusted), 4 handshake rejected, 5 the server answered\n"
      "with an error code. ping exits 0 when the password is accepted, 3 when the server\n"
      "cannot be reached and 4 when it refuses the password.\n";
  return text;
}

}  // namespace gravix
