// The name the service is known by: its service-manager entry, its
// event-log source and what the configuration tool shows and controls.
#pragma once

namespace gravix {

inline constexpr const char* kServiceName = "Gravix";

}  // namespace gravix
