// gravix-client: runs one command against a Gravix server and prints the
// answer. See ClientUsage() for the command line and the exit statuses.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientarguments.h"
#include "client/clienterror.h"
#include "client/passwordfile.h"
#include "client/replycode.h"
#include "client/resultformatter.h"
#include "platform/posix/standardoutput.h"
#include "platform/posix/terminalprompt.h"

namespace gravix {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a local failure: standard output cannot be written, say
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;
constexpr int kExitRejected = 4;
constexpr int kExitReplyCode = 5;

int Fail(int status, const std::string& message) {
  std::cerr << "gravix-client: " << message << '\n';
  return status;
}

// Writes the run's one piece of output and checks at once that it reached
// its file, while the reason of a failed write is still known. Everything
// the program prints on standard output goes through here.
int Print(const std::string& text) {
  std::cout << text;
  if (const int error = FlushStandardOutput(); error != 0)
    return Fail(kExitFailure, std::string("cannot write standard output: ") + std::strerror(error));
  return kExitOk;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The user's home folder: HOME, else the password database's entry.
const char* HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_dir : nullptr;
}

// The server password: from GRAVIX_PASSWORD (set but empty counts), else
// from the password file, else asked for on the terminal. Never from the
// command line, where other users of the machine could read it.
std::optional<std::string> ServerPassword() {
  if (const char* env = std::getenv("GRAVIX_PASSWORD"); env != nullptr) return std::string(env);
  if (const std::optional<std::string> path =
          PasswordFilePath(std::getenv("GRAVIX_PASSFILE"), HomeFolder())) {
    PasswordFileResult file = ReadPasswordFile(*path);
    if (file.warning) std::cerr << "gravix-client: " << *file.warning << '\n';
    if (file.password) return std::move(file.password);
  }
  return ReadSecretFromTerminal("Server password: ");
}

// The experiment password of `pass`: a line typed without echo on a
// terminal, else all of standard input less one trailing line end.
std::optional<std::string> ExperimentPassword() {
  if (::isatty(STDIN_FILENO)) return ReadSecretFromTerminal("Experiment password: ");
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad()) return std::nullopt;
  return StripOneLineEnd(std::move(text));
}

// The line ping prints when the server accepts the password: with
// `verbose`, also the time from the start of the connection to the verdict.
std::string PingAnswer(std::chrono::steady_clock::duration taken, bool verbose) {
  if (!verbose) return "password accepted\n";
  char text[64];
  std::snprintf(text, sizeof text, "password accepted, answered in %.1f ms\n",
                std::chrono::duration<double, std::milli>(taken).count());
  return text;
}

int Run(const ClientArguments& args) {
  const ClientCommand command = *args.command;
  // ping --quiet says nothing at all: its exit status is the whole answer.
  const auto fail = [&args](int status, const std::string& message) {
    return args.quiet ? status : Fail(status, message);
  };

  std::optional<std::string> passphrase;
  if (args.passphrase_file) {
    passphrase = ReadWholeFile(*args.passphrase_file);
    if (!passphrase)
      return fail(kExitUsage, "cannot read passphrase file " + *args.passphrase_file);
    *passphrase = StripOneLineEnd(std::move(*passphrase));
  }
  std::optional<RequestLine> get_line;
  if (command == ClientCommand::kGet) {
    get_line.emplace("GET", args.operands);
    if (get_line->ExpectsPassphrase() && !passphrase) {
      return fail(kExitUsage,
                  "this GET line asks for a secure request (PW=YES): give --passphrase-file");
    }
    if (!get_line->ExpectsPassphrase() && passphrase) {
      return fail(kExitUsage,
                  "--passphrase-file needs a GET line with PW=YES and at least five parameters");
    }
  }

  std::optional<std::string> password = ServerPassword();
  if (!password) {
    return fail(
        kExitUsage,
        "no server password: set GRAVIX_PASSWORD, write it to the password file "
        "(GRAVIX_PASSFILE, default ~/.gravixpass) or run with standard input on a terminal");
  }
  std::optional<std::string> experiment_password;
  if (command == ClientCommand::kPass) {
    experiment_password = ExperimentPassword();
    if (!experiment_password) return fail(kExitUsage, "cannot read the experiment password");
  }

  ClientOptions options;
  options.host = args.host;
  options.port = args.port;
  options.connect_timeout = args.timeout;
  options.io_timeout = args.timeout;
  try {
    if (args.tls) options.tls = ClientTls::Create(args.cacert.value_or(""));
  } catch (const TransportError& e) {
    return fail(kExitUnreachable, e.what());
  }

  std::optional<Client> client;
  const auto started = std::chrono::steady_clock::now();
  try {
    client.emplace(options);
    client->Handshake(*password, args.ident);
  } catch (const TransportError& e) {
    return fail(kExitUnreachable, e.what());
  } catch (const ReplyError& e) {
    return fail(kExitRejected, std::string("handshake rejected: ") + e.what());
  }
  if (command == ClientCommand::kPing) {
    const auto taken = std::chrono::steady_clock::now() - started;
    client->Close();
    return args.quiet ? kExitOk : Print(PingAnswer(taken, args.verbose));
  }

  const OutputFormat format =
      args.format.value_or(::isatty(STDOUT_FILENO) ? OutputFormat::kTable : OutputFormat::kTsv);
  const std::vector<std::string>& ops = args.operands;
  try {
    ResultSet result;
    switch (command) {
      case ClientCommand::kSummary: {
        std::string summary = client->Summary(ops[0]);
        // On a terminal the summary is prose: show it as it is.
        if (format == OutputFormat::kTable) return Print(summary + '\n');
        result.column_count = 1;
        result.rows.push_back({std::move(summary)});
        break;
      }
      case ClientCommand::kDone:
        result = client->DoneExperiments();
        break;
      case ClientCommand::kExperiment:
        result = client->Experiment(ops[0]);
        break;
      case ClientCommand::kMeasurements:
        result = client->Measurements(ops[0], ops[1], ops[2], passphrase);
        break;
      case ClientCommand::kTable: {
        std::vector<Condition> conditions;
        for (std::size_t i = 2; i < ops.size(); ++i) conditions.push_back(SplitCondition(ops[i]));
        result = client->Table(ops[0], ops[1], conditions);
        break;
      }
      case ClientCommand::kGet:
        result = client->Get(*get_line, passphrase);
        break;
      case ClientCommand::kPut:
        client->Put(ops[0], ops[1]);
        return Print(format == OutputFormat::kTable ? "status set\n" : "");
      case ClientCommand::kPass:
        client->Pass(ops[0], *experiment_password);
        return Print(format == OutputFormat::kTable ? "password correct\n" : "");
      case ClientCommand::kPing:
        return kExitOk;  // answered right after the handshake
    }
    return Print(FormatResult(result, format));
  } catch (const TransportError& e) {
    return fail(kExitUnreachable, e.what());
  } catch (const ReplyError& e) {
    return fail(kExitReplyCode, e.what());
  }
}

}  // namespace
}  // namespace gravix

int main(int argc, char** argv) {
  using namespace gravix;
  std::vector<std::string> raw(argv + 1, argv + argc);
  ClientEnvironment env;
  if (const char* host = std::getenv("GRAVIX_HOST"); host != nullptr) env.host = host;
  if (const char* port = std::getenv("GRAVIX_PORT"); port != nullptr) env.port = port;
  if (const char* tls = std::getenv("GRAVIX_TLS"); tls != nullptr) env.tls = tls;
  ClientArguments args;
  try {
    args = ParseClientArguments(raw, env);
  } catch (const UsageError& e) {
    return Fail(kExitUsage, e.what());
  }
  if (args.help || args.version) {
    return Print(args.help ? ClientUsage(args.command) : ClientVersion());
  }
  try {
    return Run(args);
  } catch (const std::invalid_argument& e) {
    return Fail(kExitUsage, e.what());
  } catch (const std::exception& e) {
    return Fail(kExitFailure, e.what());
  }
}
