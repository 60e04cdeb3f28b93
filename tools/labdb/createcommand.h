// The create subcommand of gravix-labdb: writes a lab database "Vennor.sqb"
// with the laboratory application's tables and a deterministic sample
// (tools/labdb/labsample.h), as the laboratory application would leave it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/passphrases.h"
#include "common/serversettings.h"
#include "tools/labdb/commandline.h"
#include "tools/labdb/sterovaexe.h"

namespace gravix::labdb {

struct CreateOptions {
  std::string folder;
  std::string port = "51007";               // lan1, stored as given
  std::string password = kDefaultPassword;  // plain server password; empty stores "(NULL)"
  bool debug = false;                       // lan3 "1" rather than "0"
  long long experiments = 50;
  long long measurements = 500;
  std::string measurePassphrase{kDefaultMeasurePassphrase};
  bool force = false;          // replace an existing database
  bool emptyLan = false;       // lan_tbl without a row
  bool noLanPassword = false;  // lan2 "(NULL)"
  // The stand-in "Sterova.exe" beside the database: its FileVersion, or a
  // program without version information when empty; none at all unless labExe.
  std::optional<std::string> labVersion = std::string(kDefaultLabVersion);
  bool labExe = true;
};

// The create command's options, writing into `options`. New options are
// added here and nowhere else; the help text follows the table.
std::vector<OptionSpec> CreateOptionTable(CreateOptions& options);

// Writes a complete database at `path`, which must not exist yet or be an
// empty file, in one transaction, and closes it (no journal is left).
// Throws std::runtime_error naming `path` and SQLite's message.
void WriteLabDatabase(const std::string& path, const CreateOptions& options);

// Runs "create" with the words after the subcommand: makes FOLDER (and its
// parents) when missing and refuses to replace FOLDER/Vennor.sqb unless
// --force. The new database and Sterova.exe are written completely beside
// the old ones under temporary names and only then renamed into place; on
// any failure the temporary files are removed and the old files stay as
// they were. In a setgid folder the database gets the folder's group and
// mode 0660. Prints the database made and the server password. Returns 0;
// throws UsageError for a bad command line and std::runtime_error, naming
// the path and the reason, for other failures.
int RunCreate(const std::vector<std::string>& args);

}  // namespace gravix::labdb
