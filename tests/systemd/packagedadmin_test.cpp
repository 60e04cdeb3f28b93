// Administering the packaged service from a shell alone, as on a lab server
// without a desktop: gravixctl inside the booted systemd sets the password
// and the port, restarts the service, and checks the installation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/uniquefd.h"
#include "tests/systemd/gravixmachine.h"

namespace gravix::test {
namespace {

using PackagedAdmin = GravixMachineTest;

// A port of the settings' range that nothing on this machine holds now.
int FreeSettingsPort() {
  for (int port = 49152 + static_cast<int>(::getpid() % 4000); port <= 65535; ++port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return port;
  }
  return 0;
}

CommandResult HostClient(int port, const std::string& password, std::vector<std::string> args) {
  args.insert(args.begin(), {std::string(GRAVIX_BIN_DIR) + "/gravix-client", "--port",
                             std::to_string(port), "--format", "tsv"});
  CommandOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"GRAVIX_PASSWORD", password}};
  options.limit = std::chrono::seconds(60);
  return RunCommand(args, options);
}

TEST_F(PackagedAdmin, AShellAloneChangesThePasswordAndThePortAndChecksTheResult) {
  const int port = FreeSettingsPort();
  ASSERT_NE(port, 0);
  const std::string password = "Shell Secret 7";
  // Whatever happens, the machine serves as before for the other tests. The
  // database is copied back whole: its port, made by gravix-labdb, may lie
  // outside the range that gravixctl accepts.
  const std::string saved = std::string(GravixMachine::kDatabase) + ".before-admin-test";
  machine().Must({"cp", "-p", GravixMachine::kDatabase, saved});
  struct Restore {
    GravixMachine& machine;
    std::string saved;
    ~Restore() {
      machine.Must({"mv", saved, GravixMachine::kDatabase});
      machine.Must({"chgrp", "gravix", GravixMachine::kDatabase});
      machine.Must({"chmod", "0660", GravixMachine::kDatabase});
      machine.Must({"/usr/sbin/gravixctl", "restart"});
    }
  } restore{machine(), saved};

  CommandOptions input;
  input.input = password + "\n";
  EXPECT_NE(machine()
                .Must({"/usr/sbin/gravixctl", "set", "password", "--password-stdin"}, input)
                .find("You need to restart the Network Server"),
            std::string::npos);
  machine().Must({"/usr/sbin/gravixctl", "set", "port", std::to_string(port)});
  // Stored, not yet in effect.
  EXPECT_EQ(HostClient(machine().port(), GravixMachine::kPassword, {"done"}).exitCode, 0);

  machine().Must({"/usr/sbin/gravixctl", "restart"});
  EXPECT_EQ(machine().Must({"/usr/sbin/gravixctl", "status"}), "running\n");
  const CommandResult served = HostClient(port, password, {"summary", "XP0004"});
  EXPECT_EQ(served.exitCode, 0) << served.Describe();
  EXPECT_EQ(served.out, machine().Sql("SELECT summary FROM xp_tbl WHERE experimentid = 'XP0004'"));
  EXPECT_EQ(HostClient(port, GravixMachine::kPassword, {"done"}).exitCode, 4);

  const std::string shown = machine().Must({"/usr/sbin/gravixctl", "show"});
  for (const std::string& expected :
       {std::string("database:       ") + GravixMachine::kDatabase,
        "port:           " + std::to_string(port), std::string("service:        running")}) {
    EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
  }
  EXPECT_EQ(shown.find(password), std::string::npos);

  const CommandResult clean = machine().Run({"/usr/sbin/gravixctl", "check"});
  EXPECT_EQ(clean.exitCode, 0) << clean.Describe();
  EXPECT_EQ(clean.out.find("failed"), std::string::npos) << clean.out;
  EXPECT_NE(clean.out.find("is held by gravixsrv"), std::string::npos) << clean.out;

  // As an administrator who copied the database in as root and forgot the
  // group and mode.
  machine().Must({"chown", "root:root", GravixMachine::kDatabase});
  machine().Must({"chmod", "0644", GravixMachine::kDatabase});
  const CommandResult broken = machine().Run({"/usr/sbin/gravixctl", "check"});
  EXPECT_EQ(broken.exitCode, 1) << broken.Describe();
  EXPECT_NE(broken.out.find(std::string("failed   database writable: ") + GravixMachine::kDatabase +
                            " is not writable by user gravix"),
            std::string::npos)
      << broken.out;
}

}  // namespace
}  // namespace gravix::test
