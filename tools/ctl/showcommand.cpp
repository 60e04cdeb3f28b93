// gravixctl show: the settings and where they come from, never the password.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "admin/labsettings.h"
#include "admin/netservice.h"
#include "common/daemonconfig.h"
#include "common/servicename.h"
#include "platform/posix/pathexists.h"
#include "platform/posix/programfolder.h"
#include "platform/service/servicemanager.h"
#include "tools/ctl/ctlcommand.h"

namespace gravix::ctl {
namespace {

// Like status, but it never throws. A missing service reads "not installed"; any other result, a
// failed query included, is passed to ServiceStateWord.
std::string ServiceStateText() {
  SetLastServiceError(ERROR_SUCCESS);
  const int state = GetServiceState(kServiceName);
  if (state < 0 && LastServiceError() == ERROR_SERVICE_DOES_NOT_EXIST) return "not installed";
  return ServiceStateWord(state);
}

std::string PasswordText(const LabSettingsView& view) {
  // The order matters. With no row the default is reported whatever the other flags say, and a
  // password that does not decrypt is reported before the plain set or not set.
  if (view.defaultsUsed) return "the default";
  if (view.passwordUnreadable) return "set, but it does not decrypt";
  return view.passwordSet ? "set" : "not set";
}

}  // namespace

int RunShow(const Arguments& args) {
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else {
      throw UsageError("show: unknown argument '" + arg + "'");
    }
  }
  // Besides the path, this returns how the path was found and whether the registry file named it;
  // both appear in the output.
  const DatabaseLocation location = LocateDatabaseExplained(ProgramFolder());
  MessageReporter reporter(location.path);
  const std::optional<LabSettingsView> view = ReadLabSettings(location.path, reporter);
  // A failed read exits 1 with the reporter's message naming the database.
  if (!view) throw CommandFailed(reporter.Message());

  // When lan_tbl has no row, kDefaultPort is shown instead of a stored value.
  const std::string port = view->defaultsUsed ? std::string(kDefaultPort) : view->stored.Port;
  const std::string service = ServiceStateText();
  const std::string configPath = DaemonConfigPath();
  std::vector<std::string> faults;
  // Problems in the settings file are collected in faults instead of failing the command. They are
  // listed, and show still exits 0.
  const DaemonConfig config = LoadDaemonConfig(configPath, faults);
  // Existence is checked separately, so a missing file can be marked as such next to its path.
  const bool configExists = PathExists(configPath);

  if (json) {
    std::string out = "{\n";
    out += "  \"database\": " + JsonString(location.path) + ",\n";
    out += "  \"database_found_by\": " + JsonString(location.how) + ",\n";
    out += std::string("  \"database_from_registry\": ") +
           (location.fromRegistry ? "true" : "false") + ",\n";
    out += std::string("  \"defaults_used\": ") + (view->defaultsUsed ? "true" : "false") + ",\n";
    out += "  \"port\": " + JsonString(port) + ",\n";
    out += std::string("  \"password_set\": ") + (view->passwordSet ? "true" : "false") + ",\n";
    // This is the negation of passwordUnreadable, so it also reads true when no password is set.
    out += std::string("  \"password_decrypts\": ") +
           (view->passwordUnreadable ? "false" : "true") + ",\n";
    out += std::string("  \"debug\": ") + (view->debugOn ? "true" : "false") + ",\n";
    out += "  \"service\": " + JsonString(service) + ",\n";
    out += "  \"settings_file\": " + JsonString(configPath) + ",\n";
    out += std::string("  \"settings_file_exists\": ") + (configExists ? "true" : "false") + ",\n";
    out += "  \"settings_file_faults\": [";
    // Writes the faults as a JSON array, with a comma only between items; no faults gives [].
    for (std::size_t i = 0; i < faults.size(); ++i) out += (i ? ", " : "") + JsonString(faults[i]);
    out += "],\n";
    if (config.tls) {
      out += "  \"tls\": {\"port\": " + std::to_string(config.tls->port) +
             ", \"certificate\": " + JsonString(config.tls->certificate) +
             ", \"key\": " + JsonString(config.tls->key) + "},\n";
    } else {
      out += "  \"tls\": null,\n";
    }
    if (config.metrics) {
      out += "  \"metrics\": {\"host\": " + JsonString(config.metrics->host) +
             ", \"port\": " + std::to_string(config.metrics->port) + "}\n";
    } else {
      out += "  \"metrics\": null\n";
    }
    out += "}\n";
    // The JSON object is built whole in a fixed key order and written with one call. The last
    // member, metrics, carries no trailing comma.
    std::fputs(out.c_str(), stdout);
    return kExitOk;
  }

  // Each text line pads its name to 15 columns so the values line up.
  const auto line = [](const char* name, const std::string& value) {
    std::printf("%-15s %s\n", name, value.c_str());
  };
  line("database:", location.path);
  line("found through:", location.how);
  // With no row the port is marked as the server's default.
  line("port:", port + (view->defaultsUsed ? " (lan_tbl has no row: the server's default)" : ""));
  line("password:", PasswordText(*view));
  line("debug:", view->debugOn ? "on" : "off");
  line("service:", service);
  line("settings file:", configPath + (configExists ? "" : " (not present)"));
  for (const std::string& fault : faults) line("settings fault:", fault);
  // A missing tls or metrics section prints "off".
  line("tls:", config.tls ? "port " + std::to_string(config.tls->port) + ", certificate " +
                                config.tls->certificate + ", key " + config.tls->key
                          : std::string("off"));
  line("metrics:", config.metrics
                       ? config.metrics->host + ":" + std::to_string(config.metrics->port)
                       : std::string("off"));
  return kExitOk;
}

}  // namespace gravix::ctl
