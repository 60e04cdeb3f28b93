// The status page a lab administrator opens in a browser at "/" of the
// metrics endpoint: the service's figures as one small HTML document with
// inline style only (no script, nothing fetched from elsewhere), readable on
// a phone, refreshing itself every 10 seconds. Built by a pure function
// from a plain struct, so that the page is tested without a service.
//
// Threading: pure; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/recentevents.h"

namespace gravix {

// Requests of one command since start, and how many of them were answered
// with an error reply.
struct CommandRequests {
  std::string command;
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;
};

// How often one limit against hostile or broken clients acted.
struct LimitHitCount {
  std::string limit;
  std::uint64_t hits = 0;
};

// Everything the page shows, gathered from the running service. The texts
// are as the service holds them; the page escapes them.
struct StatusFigures {
  std::string version;
  std::chrono::seconds uptime{0};
  // The time the page was made, shown so that a stale tab is noticed.
  std::chrono::system_clock::time_point now;
  int protocolPort = 0;
  // The TLS port when TLS runs; nothing when it is off.
  std::optional<int> tlsPort;
  // When the certificate the TLS port serves expires; nothing when TLS is
  // off or the certificate file cannot be read now.
  std::optional<std::chrono::system_clock::time_point> tlsExpiry;
  std::string databasePath;
  // The database file's size in bytes; nothing when it cannot be read.
  std::optional<std::uint64_t> databaseBytes;
  // Where the service's settings came from at start.
  enum class SettingsSource {
    kDatabase,    // the settings row of the lab database
    kDefaults,    // the built-in defaults: the settings table has no rows
    kUnreadable,  // the database could not be read: every client is refused
  };
  SettingsSource settings = SettingsSource::kDatabase;
  // Open client connections in their handshake, and authenticated.
  std::uint64_t connectionsHandshaking = 0;
  std::uint64_t connectionsAuthenticated = 0;
  std::vector<CommandRequests> requests;
  std::vector<LimitHitCount> limitHits;
  // Newest first.
  std::vector<RecentEvent> events;
};

// The whole page, from "<!DOCTYPE html>" to "</html>". Times are shown in
// UTC. Never throws but std::bad_alloc.
std::string RenderStatusPage(const StatusFigures& figures);

// The parts of the page a test may check on their own: a duration as
// "3d 04:05:06" (days only when there are any), and a time as
// "YYYY-MM-DD HH:MM:SS UTC".
std::string FormatUptime(std::chrono::seconds uptime);
std::string FormatUtcTime(std::chrono::system_clock::time_point time);

}  // namespace gravix
