/*
 * Boots one systemd machine on first use, installs the built .deb packages in it and keeps it for
 * every later test, powering it off through a global gtest environment once all tests have run.
 * Shared keeps the machine, the first boot failure or a skip reason in statics, so later fixtures
 * get the same answer without booting again. Commands run inside through BootedSystemd, while
 * Client runs the host's gravix-client against the machine's port over the shared network.
 * EnsureServing restores packages, database and a running unit before each test.
 */
#include "tests/systemd/gravixmachine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"

namespace fs = std::filesystem;

namespace gravix::test {

namespace {

using Clock = std::chrono::steady_clock;

// "  active\n" becomes "active"; text of only blanks becomes the empty string.
std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// An empty GRAVIX_DEB_DIR counts as unset.
std::string DebFolder() {
  const char* folder = std::getenv("GRAVIX_DEB_DIR");
  return folder != nullptr && *folder != '\0' ? folder : GRAVIX_DEFAULT_DEB_DIR;
}

// A function-local static, so the machine lives across tests until PowerOffShared resets it or the
// program exits.
std::unique_ptr<GravixMachine>& Instance() {
  static std::unique_ptr<GravixMachine> machine;
  return machine;
}

// Powers the shared machine off once every test has run.
class MachineEnvironment : public testing::Environment {
 public:
  void TearDown() override { GravixMachine::PowerOffShared(); }
};

// Registers the environment during static initialization, before any test runs; gtest owns the
// object from here.
[[maybe_unused]] testing::Environment* const kMachineEnvironment =
    testing::AddGlobalTestEnvironment(new MachineEnvironment);

}  // namespace

// "A=1\nB=2\n\nC=3\n" gives two entries. A name repeated within one entry keeps its last value,
// and text that ends mid-entry still yields that entry.
std::vector<JournalEntry> ParseJournalExport(const std::string& text) {
  std::vector<JournalEntry> entries;
  JournalEntry entry;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // An empty line closes the entry; several empty lines in a row add no empty entries.
    if (line.empty()) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      entry[line.substr(0, equals)] = line.substr(equals + 1);
      continue;
    }
    // A binary field: its length as 8 little-endian bytes, the bytes, a line feed.
    if (at + 8 > text.size()) break;
    std::uint64_t length = 0;
    // Reads from the last of the eight bytes down, so the first byte ends up least significant: 05
    // 00 00 00 00 00 00 00 gives 5.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(text[at + i]);
    at += 8;
    // Compared with what remains rather than as at + length, which a huge length could overflow; a
    // truncated field stops parsing.
    if (length > text.size() - at) break;
    entry[line] = text.substr(at, length);
    // The extra 1 skips the line feed after the bytes.
    at += length + 1;
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

GravixMachine* GravixMachine::Shared(std::string& whyNot) {
  // A machine that failed to come up fails every test with the same
  // message, instead of booting again for each.
  static std::optional<std::string> bootFailure;
  static std::string skipReason;
  // Checked in this order: a machine already up, a boot that already failed, then a skip reason
  // found earlier.
  if (Instance()) return Instance().get();
  if (bootFailure) throw std::runtime_error(*bootFailure);
  if (!skipReason.empty()) {
    whyNot = skipReason;
    return nullptr;
  }
  const std::string reason = BootedSystemd::Unavailable(GRAVIX_SYSTEMD_WORK_DIR);
  if (!reason.empty()) {
    skipReason = "no systemd machine can be booted here: " + reason;
  } else if (PackageFile("gravix-client").empty() || PackageFile("gravix-server").empty() ||
             PackageFile("gravix-config").empty()) {
    skipReason = "no gravix-client, gravix-server and gravix-config packages in " + DebFolder() +
                 " (bash scripts/package.sh builds them; GRAVIX_DEB_DIR names another folder)";
  }
  if (!skipReason.empty()) {
    whyNot = skipReason;
    return nullptr;
  }
  // The machine is stored only after booting, staging and installing all succeed; otherwise the
  // unique_ptr destroys it and the message is kept for every later call.
  try {
    std::unique_ptr<GravixMachine> machine(new GravixMachine(FindFreePort()));
    machine->systemd_.Boot();
    machine->Stage();
    machine->InstallPackages();
    Instance() = std::move(machine);
  } catch (const std::exception& e) {
    bootFailure = e.what();
    throw;
  }
  return Instance().get();
}

void GravixMachine::PowerOffShared() { Instance().reset(); }

GravixMachine::GravixMachine(int port) : systemd_(GRAVIX_SYSTEMD_WORK_DIR), port_(port) {}

GravixMachine::~GravixMachine() = default;

std::string GravixMachine::PackageFile(const std::string& package) {
  std::string newest;
  fs::file_time_type newestTime{};
  std::error_code error;
  // A missing folder sets `error` and yields no entries, so the result is empty. The "_" after the
  // name keeps a package whose name merely begins with `package` from matching.
  for (const fs::directory_entry& entry : fs::directory_iterator(DebFolder(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(package + "_") || !name.ends_with(".deb")) continue;
    const fs::file_time_type time = entry.last_write_time(error);
    // Among several builds, the file written last wins.
    if (newest.empty() || time > newestTime) {
      newest = entry.path().string();
      newestTime = time;
    }
  }
  return newest;
}

void GravixMachine::Stage() {
  const fs::path staging = systemd_.HostPath(kStaging);
  fs::create_directories(staging);
  for (const char* package : kPackages) {
    // Copied under fixed names so InstallPackages need not know versions; overwriting lets a
    // second staging replace older files.
    fs::copy_file(PackageFile(package), staging / (std::string(package) + ".deb"),
                  fs::copy_options::overwrite_existing);
  }
  fs::copy_file(std::string(GRAVIX_BIN_DIR) + "/gravix-servicecontrol-probe",
                staging / "gravix-servicecontrol-probe", fs::copy_options::overwrite_existing);
}

void GravixMachine::InstallPackages() {
  const std::string staging = kStaging;
  std::vector<std::string> argv = {"dpkg", "-i"};
  for (const char* package : kPackages) argv.push_back(staging + "/" + package + ".deb");
  // All packages go to one dpkg call so dpkg handles them together; 300 s covers slow installs.
  const CommandResult install = Run(argv, Within(std::chrono::seconds(300)));
  if (install.exitCode != 0) throw std::runtime_error("dpkg -i failed: " + install.Describe());
  // Enabled, as Debian's services are, but not started before the lab
  // database is in place (a service without it refuses every client).
  EXPECT_EQ(Trim(Run({"systemctl", "is-enabled", "gravix"}).out), "enabled");
  EXPECT_EQ(Trim(Run({"systemctl", "is-active", "gravix"}).out), "inactive");
}

void GravixMachine::MakeLabDatabase() {
  // Each step that fails is recorded, and the next steps still run.
  Must({"gravix-labdb", "create", kLabFolder, "--port", std::to_string(port_)});
  Must({"chgrp", "gravix", kDatabase});
  Must({"chmod", "0660", kDatabase});
}

bool GravixMachine::EnsureServing() {
  // dpkg-query prints "install ok installed" only for a fully installed package.
  const auto installed = [this](const char* package) {
    return Trim(Run({"dpkg-query", "-W", "-f=${Status}", package}).out) == "install ok installed";
  };
  for (const char* package : kPackages) {
    // One missing package reinstalls every package.
    if (!installed(package)) {
      InstallPackages();
      break;
    }
  }
  if (Run({"test", "-f", kDatabase}).exitCode != 0) MakeLabDatabase();
  if (Trim(Run({"systemctl", "is-enabled", "gravix"}).out) != "enabled")
    Must({"systemctl", "enable", "gravix"});
  if (Trim(Run({"systemctl", "is-active", "gravix"}).out) != "active") {
    // Clears a failed state left by an earlier test, which also resets systemd's start limit so
    // the start is not refused.
    Run({"systemctl", "reset-failed", "gravix"});
    Must({"systemctl", "start", "gravix"});
  }
  // The start can return before the service listens, so the port is polled for up to 60 s.
  EXPECT_TRUE(WaitUntil([this] { return Accepts(); }, std::chrono::seconds(60)))
      << "nothing accepts on port " << port_ << "\n"
      << Run({"systemctl", "status", "--no-pager", "gravix"}).out;
  // HasFailure covers every failure of the current test so far, including earlier ones in SetUp.
  return !testing::Test::HasFailure();
}

CommandResult GravixMachine::Run(const std::vector<std::string>& argv,
                                 const CommandOptions& options) const {
  return systemd_.Run(argv, options);
}

std::string GravixMachine::Must(const std::vector<std::string>& argv,
                                const CommandOptions& options) const {
  const CommandResult result = Run(argv, options);
  std::string command;
  // Builds " a b c" for the failure message only.
  for (const std::string& arg : argv) command += " " + arg;
  EXPECT_EQ(result.exitCode, 0) << "inside:" << command << "\n" << result.Describe();
  return result.out;
}

bool GravixMachine::Accepts() const {
  try {
    // Connecting is enough: the client goes out of scope at once.
    RawClient client(port_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string GravixMachine::UnitProperty(const std::string& name) const {
  return Trim(Run({"systemctl", "show", "-p", name, "--value", "gravix"}).out);
}

bool GravixMachine::WaitForActiveState(const std::string& state,
                                       std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return UnitProperty("ActiveState") == state; }, limit);
}

CommandResult GravixMachine::Client(std::vector<std::string> args,
                                    const std::string& password) const {
  // {"list"} becomes gravix-client --port N --format tsv list.
  args.insert(args.begin(), {std::string(GRAVIX_BIN_DIR) + "/gravix-client", "--port",
                             std::to_string(port_), "--format", "tsv"});
  CommandOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"GRAVIX_PASSWORD", password}};
  options.limit = std::chrono::seconds(60);
  // Runs on the host, not inside; the machine shares the host's network.
  return RunCommand(args, options);
}

std::string GravixMachine::Sql(const std::string& sql) const {
  return Must({"sqlite3", "-batch", "-separator", "\t", kDatabase, sql});
}

std::vector<JournalEntry> GravixMachine::Journal(const std::vector<std::string>& extra) const {
  std::vector<std::string> argv = {"journalctl", "-u", "gravix", "-o", "export", "--no-pager"};
  // Extra arguments go after the fixed ones.
  argv.insert(argv.end(), extra.begin(), extra.end());
  return ParseJournalExport(Run(argv).out);
}

GravixMachine::DropIn::DropIn(const GravixMachine& machine, std::string name,
                              const std::string& text)
    : machine_(machine),
      path_("/run/systemd/system/gravix.service.d/" + std::move(name) + ".conf") {
  // The file is written through the host's path into the machine's file system, so the folder is
  // made inside first and systemd is reloaded afterwards to see the drop-in.
  machine_.Must({"mkdir", "-p", "/run/systemd/system/gravix.service.d"});
  std::ofstream(machine_.systemd_.HostPath(path_), std::ios::trunc) << text;
  machine_.Must({"systemctl", "daemon-reload"});
}

GravixMachine::DropIn::~DropIn() {
  // A test that powered the machine off leaves nothing to run commands in; Run rather than Must
  // keeps cleanup from adding failures.
  if (!machine_.systemd_.booted()) return;
  machine_.Run({"rm", "-f", path_});
  machine_.Run({"systemctl", "daemon-reload"});
}

void GravixMachineTest::SetUp() {
  std::string whyNot;
  machine_ = GravixMachine::Shared(whyNot);
  // Shared may also throw, which gtest reports as a failure of SetUp.
  if (machine_ == nullptr) GTEST_SKIP() << whyNot;
  // ASSERT stops the test when the service cannot be brought back.
  ASSERT_TRUE(machine_->EnsureServing());
}

}  // namespace gravix::test
