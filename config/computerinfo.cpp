/*
 * Answers the computer's name and local IPv4 address through Qt's host and interface lookups.
 * ComputerInfo and IPWatch both get the address from LocalNetworkAddress, and IPWatch keeps the
 * last result until ForceCheck runs again.
 */
#include "config/computerinfo.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace gravix {

bool IsOnlineAddress(const QString& address) {
  return !address.isEmpty() && address != QStringLiteral("127.0.0.1");
}

QString ComputerInfo::ComputerName() const { return QHostInfo::localHostName(); }

QString LocalNetworkAddress() {
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback()) {
        return entry.ip().toString();
      }
    }
  }
  return QStringLiteral("127.0.0.1");
}

QString ComputerInfo::IPAddress() const { return LocalNetworkAddress(); }

// Until the first call localIP_ is empty, so IsOnline reports false.
void IPWatch::ForceCheck() { localIP_ = LocalNetworkAddress(); }

}  // namespace gravix
