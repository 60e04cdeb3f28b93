// What the computer is called and where it is on the network, from Qt's
// network classes. User-interface thread only (the lookups block briefly).
#pragma once

#include <QString>

namespace gravix {

// Pure: whether a local address means the computer is on a network: it is
// neither empty nor "127.0.0.1".
bool IsOnlineAddress(const QString& address);

// The address workstations reach this computer at: the first IPv4 address
// that is not a loopback address, of the first interface that is up and
// running and not a loopback interface (in the system's order), or
// "127.0.0.1" when there is none (as on a computer without a network). The
// host name is not asked: it often resolves to a loopback address.
QString LocalNetworkAddress();

// The computer-information component.
class ComputerInfo {
 public:
  // The computer's name (its host name).
  QString ComputerName() const;
  // The computer's address on the network, LocalNetworkAddress().
  QString IPAddress() const;
};

// The IP watch component: the computer's local address and whether it is
// online, as of the last check.
class IPWatch {
 public:
  // Checks now: the local address becomes LocalNetworkAddress().
  void ForceCheck();
  const QString& LocalIP() const { return localIP_; }
  bool IsOnline() const { return IsOnlineAddress(localIP_); }

 private:
  QString localIP_;
};

}  // namespace gravix
