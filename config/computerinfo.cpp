#include "config/computerinfo.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace gravix {

bool IsOnlineAddress(const QString& address) {
  return !address.isEmpty() && address != QStringLiteral("127.0.0.1");
}

QString ComputerInfo::ComputerName() const { return QHostInfo::localHostName(); }

QString ComputerInfo::IPAddress() const {
  const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
  for (const QHostAddress& address : info.addresses()) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address.toString();
  }
  return {};
}

void IPWatch::ForceCheck() {
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback()) {
        localIP_ = entry.ip().toString();
        return;
      }
    }
  }
  localIP_ = QStringLiteral("127.0.0.1");
}

}  // namespace gravix
