// Start-up, readiness, reload and stop notifications to the service manager
// that started this process, over the notification socket it names in
// NOTIFY_SOCKET (the systemd protocol: one datagram of KEY=VALUE lines per
// call). Without NOTIFY_SOCKET the notifier is disabled and every call does
// nothing, so a foreground run behaves as before.
//
// Threading: every call sends one datagram and keeps no state besides the
// enabled flag fixed at construction; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gravix {

// The variable that names the notification socket.
inline constexpr const char* kNotifySocketVariable = "NOTIFY_SOCKET";

// The value of a STATUS= line: `text` with every CR and LF replaced by a
// blank, because one line ends the field. Pure; exposed for tests.
std::string NotifyStatusValue(std::string_view text);

class ServiceNotifier {
 public:
  // Enabled when NOTIFY_SOCKET is set and not empty now.
  ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  bool enabled() const { return enabled_; }

  // The start goes on: EXTEND_TIMEOUT_USEC= of `waitHintMs`, so the
  // manager's start timeout does not end a start that still reports progress.
  void StartPending(std::uint32_t waitHintMs) const;
  // The service runs: READY=1 and STATUS= `status` (one line).
  void Ready(std::string_view status) const;
  // A reload begins: RELOADING=1 with the monotonic clock's time in
  // microseconds (MONOTONIC_USEC=); end it with Ready.
  void Reloading() const;
  // The stop begins: STOPPING=1 and STATUS= `status`.
  void Stopping(std::string_view status) const;
  // Only STATUS= `status`.
  void Status(std::string_view status) const;

 private:
  // Sends `state` as one datagram. A failed send is ignored: the manager's
  // own timeouts cover a notification that never arrives.
  void Send(const std::string& state) const;

  bool enabled_ = false;
};

}  // namespace gravix
