// Notifications to the service manager through libsystemd's sd_notify.
#include "platform/service/servicenotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <ctime>

namespace gravix {

// Copies the text and blanks each CR and LF, so a status cannot end its STATUS= line early or
// start another KEY=VALUE line; "a\nb" becomes "a b".
std::string NotifyStatusValue(std::string_view text) {
  std::string value(text);
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv(kNotifySocketVariable);
  // Only this constructor reads the variable, so setting or clearing it later does not change
  // enabled_.
  enabled_ = socket != nullptr && *socket != '\0';
}

void ServiceNotifier::Send(const std::string& state) const {
  if (!enabled_) return;
  // Keeps NOTIFY_SOCKET in the environment: later calls need it.
  sd_notify(0, state.c_str());
}

void ServiceNotifier::StartPending(std::uint32_t waitHintMs) const {
  // Widened to 64 bits before multiplying, because the largest 32-bit wait hint times 1000 would
  // overflow 32 bits.
  Send("EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<std::uint64_t>(waitHintMs) * 1000));
}

void ServiceNotifier::Ready(std::string_view status) const {
  Send("READY=1\nSTATUS=" + NotifyStatusValue(status));
}

void ServiceNotifier::Reloading() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds are folded into microseconds: 12 s and 345678000 ns give 12000000 +
  // 345678 = 12345678.
  const std::uint64_t usec = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void ServiceNotifier::Stopping(std::string_view status) const {
  Send("STOPPING=1\nSTATUS=" + NotifyStatusValue(status));
}

void ServiceNotifier::Status(std::string_view status) const {
  Send("STATUS=" + NotifyStatusValue(status));
}

}  // namespace gravix
