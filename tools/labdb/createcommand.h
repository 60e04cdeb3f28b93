// The create subcommand of gravix-labdb: writes a lab database "Vennor.sqb"
// with the laboratory application's tables and a deterministic sample
// (tools/labdb/labsample.h), as the laboratory application would leave it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/passphrases.h"
#include "tools/labdb/commandline.h"
#include "tools/labdb/sterovaexe.h"

namespace gravix::labdb {

struct CreateOptions {
  std::string folder;
  std::string port = "51007";         // lan1, stored as given
  std::string password = "ravenbox";  // plain server password; empty stores "(NULL)"
  bool debug = false;                 // lan3 "1" rather than "0"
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

// Writes a complete database at `path`, which must not exist yet, in one
// transaction. Throws std::runtime_error on any SQLite failure.
void WriteLabDatabase(const std::string& path, const CreateOptions& options);

// Runs "create" with the words after the subcommand: makes FOLDER (and its
// parents) when missing, refuses to replace FOLDER/Vennor.sqb unless
// --force, and builds the new file beside it before moving it into place,
// so a failure never leaves a half-written database. Returns 0; throws
// UsageError for a bad command line and std::runtime_error for other failures.
int RunCreate(const std::vector<std::string>& args);

}  // namespace gravix::labdb
