/*
 * Runs the installation checks and turns each into a CheckLine with a status, a subject and a
 * detail. RunSetupChecks fixes the order. The registry and database checks come first. The
 * settings table, password and port are checked only when the database can be read. The settings
 * file and TLS pair follow. Write access and the laboratory program are checked only when the
 * database exists. Helpers turn exceptions into failed or warning lines, so one bad check does not
 * stop the rest.
 */
#include "admin/setupcheck.h"

#include <grp.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <optional>

#include "admin/labprogram.h"
#include "admin/labsettings.h"
#include "admin/netservice.h"
#include "admin/portcheck.h"
#include "admin/portholder.h"
#include "admin/servicesite.h"
#include "common/daemonconfig.h"
#include "common/serversettings.h"
#include "common/servicelocations.h"
#include "common/servicename.h"
#include "platform/host/registry.h"
#include "platform/net/tlscontext.h"
#include "platform/posix/pathexists.h"
#include "platform/service/servicemanager.h"

namespace gravix {
namespace {

// Keeps what the settings layer reports, for the check's line.
class CollectingReporter : public SettingsReporter {
 public:
  // Each report overwrites `text`, so the line shows the last problem the settings layer reported.
  void DatabaseMissing(std::string_view) override { text = "the database does not exist"; }
  void DatabaseFailed(std::string_view, const SqliteError& e) override {
    text = e.ErrorMessage();
    // The SQLite message is appended only when the error message does not already contain it, so
    // it is not printed twice.
    if (!e.SqliteMessage().empty() && text.find(e.SqliteMessage()) == std::string::npos)
      text += ": " + e.SqliteMessage();
  }
  std::string text;
};

std::string FolderOf(const std::string& path) {
  // "/a/b.db" gives "/a", "/x" gives "/", and a bare name with no slash gives ".".
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

CheckLine RegistryCheck(const std::string& programFolder) {
  const std::string path = ServiceRegistryFile();
  // A missing registry file is only a warning, whose detail points at programFolder as where the
  // database is looked for.
  if (!PathExists(path)) {
    return {CheckStatus::kWarning, "registry file",
            path + " does not exist; the database is looked for in " + programFolder};
  }
  try {
    // Opening the SOFTWARE key read-only serves as the parse test; any exception it throws becomes
    // a failed line with its message.
    RegistryKey::OpenReadOnly(path, RegistryHive::LocalMachine, "SOFTWARE");
    return {CheckStatus::kOk, "registry file", path};
  } catch (const std::exception& e) {
    return {CheckStatus::kFailed, "registry file", e.what()};
  }
}

CheckLine PortCheck(const std::string& stored) {
  int port = 0;
  // from_chars must consume the whole string and give 1..65535, so "80x", " 80", "0" and "70000"
  // all fail.
  const auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), port);
  if (stored.empty() || error != std::errc() || end != stored.data() + stored.size() || port < 1 ||
      port > 65535) {
    return {CheckStatus::kFailed, "port", "the stored port \"" + stored + "\" is not a TCP port"};
  }
  const std::string text = std::to_string(port);
  // A trial bind tells the cases apart: 0 means free, EADDRINUSE leads to looking for the holder,
  // and any other error fails outright.
  const int bindError = BindError(port);
  if (bindError == 0) return {CheckStatus::kOk, "port", text + " is free"};
  if (bindError != EADDRINUSE) {
    return {CheckStatus::kFailed, "port", text + " cannot be bound: " + std::strerror(bindError)};
  }
  const std::optional<PortHolder> holder = FindPortHolder(port);
  // A port held by a process named gravixsrv counts as ok.
  if (holder && holder->command == "gravixsrv")
    return {CheckStatus::kOk, "port",
            text + " is held by gravixsrv (pid " + std::to_string(holder->pid) + ")"};
  if (holder) {
    return {CheckStatus::kFailed, "port",
            text + " is in use by " + holder->command + " (pid " + std::to_string(holder->pid) +
                "): the server cannot bind it"};
  }
  // Another user's descriptors cannot be read without root: a running
  // service is then the likely holder.
  if (GetServiceState(kServiceName) == static_cast<int>(SERVICE_RUNNING))
    return {CheckStatus::kOk, "port", text + " is in use, and the service is running"};
  // Reached when the port is in use, no holder could be read and the service is not running.
  return {CheckStatus::kFailed, "port",
          text + " is in use by another program: the server cannot bind it"};
}

void SettingsFileChecks(const Account& service, std::vector<CheckLine>& lines) {
  const std::string path = DaemonConfigPath();
  std::vector<std::string> faults;
  const DaemonConfig config = LoadDaemonConfig(path, faults);
  // Each fault becomes its own failed line. The TLS check below still runs on whatever config was
  // loaded.
  if (!faults.empty()) {
    for (const std::string& fault : faults)
      lines.push_back({CheckStatus::kFailed, "settings file", fault});
  } else if (!PathExists(path)) {
    lines.push_back(
        {CheckStatus::kOk, "settings file", path + " does not exist: TLS and metrics are off"});
  } else {
    lines.push_back({CheckStatus::kOk, "settings file", path});
  }
  // No TLS section means no TLS line at all.
  if (!config.tls) return;
  // The certificate and key are loaded with the service account's group id; on failure `error`
  // holds the reason shown.
  std::string error;
  if (TlsServerContext::CreateForGroup(kTlsSessionContext, config.tls->certificate, config.tls->key,
                                       service.gid, error)) {
    lines.push_back({CheckStatus::kOk, "TLS",
                     config.tls->certificate + " and " + config.tls->key + " load, port " +
                         std::to_string(config.tls->port)});
  } else {
    lines.push_back({CheckStatus::kFailed, "TLS", error});
  }
}

void WritableChecks(const std::string& database, const Account& service,
                    std::vector<CheckLine>& lines) {
  for (const auto& [what, path] :
       {std::pair<const char*, std::string>{"database writable", database},
        {"lab folder writable", FolderOf(database)}}) {
    // Write access is judged for the service account, not the caller; the file and its folder each
    // get their own line.
    if (const std::optional<std::string> fault = WriteAccessFault(path, service)) {
      lines.push_back({CheckStatus::kFailed, what, *fault + ": PUT requests will fail"});
    } else {
      lines.push_back({CheckStatus::kOk, what, path + " by user " + service.name});
    }
  }
}

CheckLine LabProgramLine(const std::string& database) {
  try {
    const LabProgramCheck check = CheckLabProgram(database);
    // Every outcome here is at most a warning, including exceptions caught below.
    switch (check.verdict) {
      case LabProgramVerdict::kMissing:
        return {CheckStatus::kWarning, "laboratory application",
                check.path + " does not exist: gravixcfg will not open"};
      case LabProgramVerdict::kRejected:
        return {CheckStatus::kWarning, "laboratory application",
                check.path + " is release " + check.version +
                    ", which gravixcfg refuses (1.0 Service Pack 2 or later is needed)"};
      case LabProgramVerdict::kAccepted:
        break;
    }
    return {CheckStatus::kOk, "laboratory application", check.path + " " + check.version};
  } catch (const std::exception& e) {
    return {CheckStatus::kWarning, "laboratory application",
            LabApplicationPath(database) + ": " + e.what()};
  }
}

}  // namespace

const char* CheckStatusWord(CheckStatus status) {
  switch (status) {
    case CheckStatus::kOk:
      return "ok";
    case CheckStatus::kWarning:
      return "warning";
    case CheckStatus::kFailed:
      return "failed";
  }
  // Reached only for a value outside the three enumerators, which is then reported as failed.
  return "failed";
}

Account ServiceAccount() {
  if (ActiveServiceBackend(GravixServiceSite()) == ServiceBackendKind::kSystemd) {
    // Falls back to the caller's account when systemd is active but no "gravix" user exists, and
    // always under the folder backend.
    if (std::optional<Account> gravix = LookUpAccount("gravix")) return *gravix;
  }
  return CurrentAccount();
}

std::vector<CheckLine> RunSetupChecks(const std::string& programFolder, const Account& service) {
  std::vector<CheckLine> lines;
  lines.push_back(RegistryCheck(programFolder));
  const DatabaseLocation location = LocateDatabaseExplained(programFolder);
  // Existence alone decides the database line; reading it is the settings-table check.
  const bool found = PathExists(location.path);
  lines.push_back({found ? CheckStatus::kOk : CheckStatus::kFailed, "database",
                   location.path + (found ? "" : " does not exist") + " (" + location.how + ")"});
  if (found) {
    CollectingReporter reporter;
    const std::optional<LabSettingsView> view = ReadLabSettings(location.path, reporter);
    // An unreadable settings table skips the password and port checks. The writable and laboratory
    // checks below still run, since they depend only on `found`.
    if (!view) {
      lines.push_back(
          {CheckStatus::kFailed, "settings table", location.path + ": " + reporter.text});
    } else {
      if (view->defaultsUsed) {
        lines.push_back({CheckStatus::kWarning, "settings table",
                         std::string(kSettingsTable) + " has no row: the server uses port " +
                             kDefaultPort + " and the default password"});
      } else {
        lines.push_back(
            {CheckStatus::kOk, "settings table", std::string(kSettingsTable) + " read"});
      }
      if (view->passwordUnreadable) {
        lines.push_back({CheckStatus::kFailed, "server password",
                         "the stored password does not decrypt: the server will not start"});
      } else if (!view->passwordSet) {
        lines.push_back({CheckStatus::kWarning, "server password",
                         "none is set: clients log in with an empty password"});
      } else {
        lines.push_back({CheckStatus::kOk, "server password", "set, and it decrypts"});
      }
      // With no settings row the default port is checked, matching the warning above.
      lines.push_back(
          PortCheck(view->defaultsUsed ? std::string(kDefaultPort) : view->stored.Port));
    }
  }
  SettingsFileChecks(service, lines);
  if (found) {
    WritableChecks(location.path, service, lines);
    lines.push_back(LabProgramLine(location.path));
  }
  return lines;
}

}  // namespace gravix
