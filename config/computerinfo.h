// What the computer is called and where it is on the network, from Qt's
// network classes. User-interface thread only (the lookups block briefly).
#pragma once

#include <QString>

namespace gravix {

// Pure: whether a local address means the computer is on a network: it is
// neither empty nor "127.0.0.1".
bool IsOnlineAddress(const QString& address);

// The computer-information component.
class ComputerInfo {
 public:
  // The computer's name (its host name).
  QString ComputerName() const;
  // The first IPv4 address the computer's own host name resolves to, in
  // dotted form; empty when the lookup fails.
  QString IPAddress() const;
};

// The IP watch component: the computer's local address and whether it is
// online, as of the last check.
class IPWatch {
 public:
  // Checks now: the local address is the first IPv4 address of an interface
  // that is up and not a loopback, or "127.0.0.1" when there is none (as on
  // a computer without a network).
  void ForceCheck();
  const QString& LocalIP() const { return localIP_; }
  bool IsOnline() const { return IsOnlineAddress(localIP_); }

 private:
  QString localIP_;
};

}  // namespace gravix
