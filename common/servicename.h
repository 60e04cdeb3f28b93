// The name the service is known by: its service-manager entry, its
// event-log source and what the configuration tool shows and controls.
#pragma once

namespace gravix {

inline constexpr const char* kServiceName = "Gravix";

// The TLS session id context of the server: sessions resume only with a
// server that states the same one.
inline constexpr const char* kTlsSessionContext = "gravix";

}  // namespace gravix
