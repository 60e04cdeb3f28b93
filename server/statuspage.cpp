// The HTML status page, rendered from the figures alone.
#include "server/statuspage.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "server/htmlescape.h"

namespace gravix {

namespace {

// Fluid to the width of a phone; long paths and event texts (class "x")
// wrap anywhere instead of widening the page, the short cells stay whole.
constexpr std::string_view kStyle =
    "body{margin:0;font-family:system-ui,sans-serif;line-height:1.4;color:#1b1b1b;"
    "background:#f6f6f4}"
    "main{max-width:60rem;margin:0 auto;padding:0.75rem}"
    "h1{font-size:1.4rem;margin:0.25rem 0}"
    "h2{font-size:1.1rem;margin:1.25rem 0 0.4rem}"
    "table{width:100%;border-collapse:collapse;background:#fff}"
    "th,td{text-align:left;vertical-align:top;padding:0.3rem 0.5rem;"
    "border-bottom:1px solid #ddd}"
    "td.x{overflow-wrap:anywhere}"
    "td.t{white-space:nowrap}"
    "th{font-weight:600}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".error{color:#a40000;font-weight:600}"
    ".warning{color:#8a5a00;font-weight:600}"
    ".links a{margin-right:1rem}"
    "p.small{font-size:0.85rem;color:#555}";

// One row of a name and its value; `wrapAnywhere` for a value that may be
// one long word (a path).
void Row(std::string& page, std::string_view name, std::string_view escapedValue,
         bool wrapAnywhere = false) {
  page += "<tr><th scope=\"row\">";
  page += name;
  // The value is inserted as given: callers escape text themselves. SettingsText's markup is
  // passed through unescaped on purpose.
  page += wrapAnywhere ? "</th><td class=\"x\">" : "</th><td>";
  page += escapedValue;
  page += "</td></tr>\n";
}

// Below 1024 only the byte count is shown. 1536 gives "1536 bytes (1.5 KiB)". 5000000000 is
// divided three times, to 4.66, giving "(4.7 GiB)". TiB is the last unit, so larger sizes stay in
// TiB.
std::string Bytes(std::uint64_t bytes) {
  std::string text = std::to_string(bytes) + " bytes";
  if (bytes < 1024) return text;
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char scaled[32];
  std::snprintf(scaled, sizeof scaled, " (%.1f %s)", value, units[unit]);
  return text + scaled;
}

std::string_view SettingsText(StatusFigures::SettingsSource source) {
  switch (source) {
    case StatusFigures::SettingsSource::kDatabase:
      return "read from the database";
    case StatusFigures::SettingsSource::kDefaults:
      return "defaults (the database holds no settings)";
    case StatusFigures::SettingsSource::kUnreadable:
      return "<span class=\"error\">not readable from the database: every client is "
             "refused</span>";
  }
  // Reached only for a value outside the enum's three cases, which gives an empty cell.
  return {};
}

void ServiceTable(std::string& page, const StatusFigures& f) {
  page += "<h2>Service</h2>\n<table>\n";
  Row(page, "Version", HtmlEscape(f.version));
  Row(page, "Uptime", FormatUptime(f.uptime));
  Row(page, "Protocol port", std::to_string(f.protocolPort));
  Row(page, "TLS port", f.tlsPort ? std::to_string(*f.tlsPort) : "off");
  // The expiry row appears only while the TLS port runs. An unreadable certificate shows as
  // "unknown".
  if (f.tlsPort) {
    Row(page, "TLS certificate expires",
        f.tlsExpiry ? FormatUtcTime(*f.tlsExpiry) : "unknown (certificate file not readable)");
  }
  // The path is escaped and may wrap anywhere (class "x"), so a long path cannot widen the page.
  Row(page, "Database", HtmlEscape(f.databasePath), true);
  Row(page, "Database size", f.databaseBytes ? Bytes(*f.databaseBytes) : "unknown");
  Row(page, "Settings", SettingsText(f.settings));
  page += "</table>\n";
}

void ConnectionsTable(std::string& page, const StatusFigures& f) {
  page += "<h2>Open connections</h2>\n<table>\n";
  page += "<tr><th scope=\"row\">In handshake</th><td class=\"n\">" +
          std::to_string(f.connectionsHandshaking) + "</td></tr>\n";
  page += "<tr><th scope=\"row\">Authenticated</th><td class=\"n\">" +
          std::to_string(f.connectionsAuthenticated) + "</td></tr>\n";
  page += "</table>\n";
}

void RequestsTable(std::string& page, const StatusFigures& f) {
  page += "<h2>Requests since start</h2>\n";
  // With nothing counted, a short paragraph stands in for an empty table.
  if (f.requests.empty()) {
    page += "<p>None yet.</p>\n";
    return;
  }
  page +=
      "<table>\n<tr><th scope=\"col\">Command</th><th scope=\"col\">Requests</th>"
      "<th scope=\"col\">Errors</th></tr>\n";
  for (const CommandRequests& r : f.requests) {
    page += "<tr><td>" + HtmlEscape(r.command) + "</td><td class=\"n\">" +
            std::to_string(r.requests) + "</td><td class=\"n\">" + std::to_string(r.errors) +
            "</td></tr>\n";
  }
  page += "</table>\n";
}

void LimitsTable(std::string& page, const StatusFigures& f) {
  page +=
      "<h2>Limits against hostile clients</h2>\n<table>\n<tr><th scope=\"col\">Limit</th>"
      "<th scope=\"col\">Times it acted</th></tr>\n";
  // Unlike requests and events, this table is written even when the list is empty.
  for (const LimitHitCount& l : f.limitHits) {
    page += "<tr><td>" + HtmlEscape(l.limit) + "</td><td class=\"n\">" + std::to_string(l.hits) +
            "</td></tr>\n";
  }
  page += "</table>\n";
}

void EventsTable(std::string& page, const StatusFigures& f) {
  page += "<h2>Recent warnings and errors</h2>\n";
  if (f.events.empty()) {
    page += "<p>None since start.</p>\n";
    return;
  }
  page +=
      "<table>\n<tr><th scope=\"col\">Time</th><th scope=\"col\">Type</th>"
      "<th scope=\"col\">Text</th></tr>\n";
  for (const RecentEvent& e : f.events) {
    const bool warning = e.type == EventType::kWarning;
    // The cell gets two classes: "t" keeps the time-like cell whole, and "warning" or "error"
    // colours it. For example: class="t warning".
    page += "<tr><td>" + FormatUtcTime(e.time) + "</td><td class=\"t " +
            (warning ? "warning\">warning" : "error\">error") + "</td><td class=\"x\">" +
            HtmlEscape(e.text) + "</td></tr>\n";
  }
  page += "</table>\n";
}

}  // namespace

std::string FormatUptime(std::chrono::seconds uptime) {
  // Negative uptimes show as 0. 90061 s is 1 day and 3661 s, shown as "1d 01:01:01". Under a day
  // there is no day prefix ("00:00:05").
  const long long total = uptime.count() < 0 ? 0 : uptime.count();
  const long long days = total / 86400;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", total % 86400 / 3600,
                total % 3600 / 60, total % 60);
  return days > 0 ? std::to_string(days) + "d " + clock : clock;
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
  // to_time_t drops the fraction of a second. gmtime_r fills a caller-owned tm, so concurrent
  // renderings do not share one buffer.
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string RenderStatusPage(const StatusFigures& f) {
  std::string page;
  // Reserved up front so appending the sections seldom regrows the string.
  page.reserve(8192);
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"refresh\" content=\"10\">\n<title>Gravix status</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<main>\n<h1>Gravix status</h1>\n";
  page +=
      "<p class=\"links\"><a href=\"/metrics\">/metrics</a><a href=\"/healthz\">/healthz</a>"
      "</p>\n";
  page += "<p class=\"small\">As of " + FormatUtcTime(f.now) + "; refreshes every 10 s.</p>\n";
  // Sections render in this fixed order, each appending to the same string.
  ServiceTable(page, f);
  ConnectionsTable(page, f);
  RequestsTable(page, f);
  LimitsTable(page, f);
  EventsTable(page, f);
  page += "</main>\n</body>\n</html>\n";
  return page;
}

}  // namespace gravix
