// The administrator's check of a Gravix installation: everything gravixsrv
// reads at start, read the same way, and what makes a running server fail
// later (a database its user cannot write, a port another program holds).
// Runs as whichever user calls it; the service's user is looked at as that
// user would be. Not thread-safe only in that it reads the environment.
#pragma once

#include <string>
#include <vector>

#include "admin/accountaccess.h"

namespace gravix {

enum class CheckStatus { kOk, kWarning, kFailed };

// One result: what was checked, and the verdict with the reason and path.
struct CheckLine {
  CheckStatus status = CheckStatus::kOk;
  std::string what;
  std::string detail;
};

// "ok", "warning" or "failed".
const char* CheckStatusWord(CheckStatus status);

// The account the service runs as: the packaged unit's user "gravix" when
// systemd manages the service and that user exists, else the caller's own
// account (the folder backend starts the service as its caller).
Account ServiceAccount();

// Runs every check for the programs in `programFolder` (where the server
// looks for the database when the registry names none), in order: registry
// file, database, settings table, server password, port, settings file, TLS
// pair, database and folder writable by `service`, laboratory application.
// Checks that need the database are left out when it cannot be read.
std::vector<CheckLine> RunSetupChecks(const std::string& programFolder, const Account& service);

}  // namespace gravix
