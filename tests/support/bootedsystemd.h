// A real systemd for tests: booted as PID 1 of private PID and mount
// namespaces, chrooted into an overlay of the root file system with its own
// /tmp and /run, so that units, systemctl, journalctl, D-Bus and dpkg work for
// real while nothing they write reaches the host. The overlay's upper layer
// lives under a folder the test names (inside the build folder, never under
// the host's /tmp); a second boot over the same layer is a reboot of the same
// machine. The network namespace is the host's: a service inside listens on
// the host's loopback addresses.
//
// Nothing runs through the machine before its first process has become
// systemd inside the overlay, nor once that process is gone.
//
// The machine ends with the object (power-off, then a kill of the namespace
// when it does not end in time), and also when the test process dies: the
// namespace's first process is killed with it, which takes every process of
// the namespace and its mounts along.
//
// Not shared between threads; Run() may be called from several threads at
// once while the machine is up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/commandrunner.h"

namespace gravix::test {

class BootedSystemd {
 public:
  // Why no machine can be booted here, in one line ("needs root", "no
  // overlay file system: ...", ...); empty when one can. Checks the
  // programs and tries the namespaces and an overlay once (in a scratch
  // folder under `folder`); later calls return the first answer.
  static std::string Unavailable(const std::string& folder);

  // Remembers the work folder; nothing is booted yet. A layer left there by
  // an earlier run (a killed test) is removed, so each object starts from a
  // fresh copy of the host.
  explicit BootedSystemd(std::string folder);
  // Powers the machine off if it runs, then removes the work folder.
  ~BootedSystemd();

  BootedSystemd(const BootedSystemd&) = delete;
  BootedSystemd& operator=(const BootedSystemd&) = delete;

  // Masks the units the host image enables (none of them belongs to the
  // tests, and some would take ports or the console), boots, waits up to
  // `limit` until "systemctl is-system-running" reads running or degraded,
  // and removes a policy-rc.d of the image (which would keep package
  // scripts from starting and stopping services). Throws std::runtime_error with the console's last
  // lines when the machine does not come up (it is then killed). REQUIRES: not booted.
  void Boot(std::chrono::milliseconds limit = std::chrono::seconds(60));

  // "systemctl poweroff" inside, then waits up to `limit` for the namespace
  // to end; kills it when it does not. True when it ended by itself. Does
  // nothing (and returns true) when not booted.
  bool PowerOff(std::chrono::milliseconds limit = std::chrono::seconds(30));

  bool booted() const { return systemdPid_ > 0; }
  // The host's process id of the machine's systemd (-1 when not booted).
  pid_t systemdPid() const { return systemdPid_; }

  // Runs `argv` inside the machine as root, with the minimal environment of
  // RunCommand (or options.env) and "/" as the working folder.
  // REQUIRES: booted. Throws std::runtime_error when nsenter cannot start.
  CommandResult Run(const std::vector<std::string>& argv, const CommandOptions& options = {}) const;
  // The same as user `user` and that user's primary group, without
  // supplementary groups (setpriv inside the machine).
  CommandResult RunAs(const std::string& user, const std::vector<std::string>& argv,
                      const CommandOptions& options = {}) const;

  // The host's path of `inside`, a path of the running machine (through
  // the machine's root in /proc). REQUIRES: booted.
  std::string HostPath(const std::string& inside) const;

  // The last lines the machine wrote to its console (for failure messages).
  std::string ConsoleTail(std::size_t lines = 40) const;

  const std::string& folder() const { return folder_; }

 private:
  // True when process `pid` has the overlay as its root: commands entered
  // through it run inside the machine, never on the host.
  bool InsideMachine(pid_t pid) const;
  // Ends the namespace by force and reaps unshare.
  void Kill();
  // Writes a mask for every unit the host enables into the upper layer.
  void MaskHostUnits() const;

  std::string folder_;
  pid_t unsharePid_ = -1;
  pid_t systemdPid_ = -1;
};

}  // namespace gravix::test
