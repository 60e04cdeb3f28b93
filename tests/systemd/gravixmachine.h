// The machine the systemd tests share: one real systemd (BootedSystemd),
// booted on first use under the build folder, with the gravix-client,
// gravix-server and gravix-config packages installed by dpkg, and a lab database made by the
// packaged gravix-labdb in the packaged lab folder, on a port that is free on
// the host (the machine shares the host's network). The machine is powered
// off after the last test. Each test starts with EnsureServing(), so a test
// that uninstalls, stops or purges leaves nothing the next one must know.
// Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bootedsystemd.h"
#include "tests/support/commandrunner.h"

namespace gravix::test {

// One journal entry: its fields by name.
using JournalEntry = std::map<std::string, std::string>;

// Parses journalctl's export format (text fields "NAME=value", binary
// fields as the name, a line feed, a 64-bit little-endian length and the
// bytes; entries end with an empty line).
std::vector<JournalEntry> ParseJournalExport(const std::string& text);

class GravixMachine {
 public:
  static constexpr char kLabFolder[] = "/var/lib/gravix/lab";
  static constexpr char kDatabase[] = "/var/lib/gravix/lab/Vennor.sqb";
  static constexpr char kUnitFile[] = "/usr/lib/systemd/system/gravix.service";
  static constexpr char kPassword[] = "ravenbox";
  // Where the packages and the probe program are copied inside.
  static constexpr char kStaging[] = "/root/gravix-test";
  // Every package, in the order dpkg gets them.
  static constexpr const char* kPackages[] = {"gravix-client", "gravix-server", "gravix-config"};

  // The shared machine, booted and with the packages installed on the first
  // call. Null with `whyNot` set to one line when the tests must be skipped
  // (no namespaces or overlay here, no packages built); throws
  // std::runtime_error when booting or installing fails.
  static GravixMachine* Shared(std::string& whyNot);
  // Powers the shared machine off and removes its folder (after the last test).
  static void PowerOffShared();

  ~GravixMachine();
  GravixMachine(const GravixMachine&) = delete;
  GravixMachine& operator=(const GravixMachine&) = delete;

  BootedSystemd& systemd() { return systemd_; }
  int port() const { return port_; }
  // Brings back what every test starts from: every package installed, the
  // lab database in the lab folder, no test drop-in, gravix.service enabled
  // and active, its port accepting. Failed steps are test failures; true
  // when everything holds.
  bool EnsureServing();

  // Runs `argv` inside as root (BootedSystemd::Run).
  CommandResult Run(const std::vector<std::string>& argv, const CommandOptions& options = {}) const;
  // Runs `argv` inside and records a test failure with its output unless it
  // exits 0; returns its standard output.
  std::string Must(const std::vector<std::string>& argv, const CommandOptions& options = {}) const;

  // True when something accepts connections on 127.0.0.1:port().
  bool Accepts() const;

  // "systemctl show -p NAME --value gravix", trimmed.
  std::string UnitProperty(const std::string& name) const;
  // Waits up to `limit` until the unit's ActiveState reads `state`.
  bool WaitForActiveState(const std::string& state,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // The build's gravix-client on the host, against the machine's service on
  // 127.0.0.1:port(), with `password` in GRAVIX_PASSWORD.
  CommandResult Client(std::vector<std::string> args,
                       const std::string& password = kPassword) const;
  // Rows of `sql` on the lab database through sqlite3 inside, tab-separated,
  // one per line: what the service must answer, read apart from it.
  std::string Sql(const std::string& sql) const;

  // The journal entries of gravix.service; `extra` adds journalctl
  // arguments (a priority filter, say).
  std::vector<JournalEntry> Journal(const std::vector<std::string>& extra = {}) const;

  // The .deb file of `package` (one of kPackages) in $GRAVIX_DEB_DIR or
  // build-deb/, the newest one. Empty when it is missing.
  static std::string PackageFile(const std::string& package);

  // dpkg -i of every package; checks that installing enables the unit but
  // does not start it. Throws std::runtime_error when dpkg fails.
  void InstallPackages();

  // A unit drop-in for one test: written to
  // /run/systemd/system/gravix.service.d/<name>.conf and loaded; removed and
  // unloaded again when the object goes.
  class DropIn {
   public:
    DropIn(const GravixMachine& machine, std::string name, const std::string& text);
    ~DropIn();
    DropIn(const DropIn&) = delete;
    DropIn& operator=(const DropIn&) = delete;

   private:
    const GravixMachine& machine_;
    const std::string path_;
  };

 private:
  explicit GravixMachine(int port);
  // Copies the packages and the probe into kStaging inside.
  void Stage();
  // Makes the lab database with the packaged gravix-labdb: port(), group
  // gravix, mode 0660, as the README tells an administrator.
  void MakeLabDatabase();

  BootedSystemd systemd_;
  const int port_;
};

// The fixture of every systemd test: the shared machine, serving. Skips the
// test with one line when no machine can be had here.
class GravixMachineTest : public testing::Test {
 protected:
  void SetUp() override;
  GravixMachine& machine() { return *machine_; }

 private:
  GravixMachine* machine_ = nullptr;
};

}  // namespace gravix::test
