/*
 * Checks RenderStatusPage and its two formatting helpers by rendering one fixed StatusFigures and
 * searching the HTML for exact fragments. Every figure is distinct, so each fragment can only come
 * from its own field, and the text fields carry markup characters to show they come out escaped.
 * Further tests look at the page frame (doctype, meta tags, the two links, no script or outside
 * references), at what replaces a missing TLS port, expiry, size, request list or event list, and
 * at FormatUptime and FormatUtcTime on their own.
 */
#include "server/statuspage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace gravix {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using Time = std::chrono::system_clock::time_point;

// 2026-03-04 05:06:07 UTC.
const Time kNow = Time(seconds(1772600767));

// Figures whose every value is distinct, so that each can be found alone.
StatusFigures Figures() {
  StatusFigures f;
  f.version = "9.8.7";
  // 50 hours and 123 seconds render as 2d 02:02:03: 48 hours make two days, leaving 2 hours, 2
  // minutes and 3 seconds.
  f.uptime = hours(50) + seconds(123);
  f.now = kNow;
  f.protocolPort = 51007;
  f.tlsPort = 51443;
  // Thirty days after kNow, which the expiry row below shows.
  f.tlsExpiry = kNow + hours(24 * 30);
  // The &, < and > here must appear as &amp;, &lt; and &gt; in the page.
  f.databasePath = "/srv/lab & co/<Vennor>.sqb";
  // 3 * 1048576 + 512 = 3146240 bytes, which the page shows as 3.0 MiB.
  f.databaseBytes = 3 * 1024 * 1024 + 512;
  f.settings = StatusFigures::SettingsSource::kDatabase;
  f.connectionsHandshaking = 3;
  f.connectionsAuthenticated = 11;
  f.requests = {{"GET", 4711, 13}, {"PASS", 808, 77}, {"unknown", 5, 5}};
  f.limitHits = {{"guessing_delay", 61}, {"heap_limit", 62}};
  // Given newest first. The second text holds a closing td and a script element, which must stay
  // escaped text.
  f.events = {{kNow - seconds(1), EventType::kWarning, "-102"},
              {kNow - seconds(60), EventType::kError, "TCP Exception: </td><script>x</script>"},
              {kNow - hours(2), EventType::kError, "Gravix LoadFromXDB SQLite exception: 9"}};
  return f;
}

std::size_t Find(const std::string& page, const std::string& text) {
  const std::size_t at = page.find(text);
  // EXPECT rather than ASSERT, so every missing fragment is reported; the returned position is
  // then npos.
  EXPECT_NE(at, std::string::npos) << "missing: " << text << "\n" << page;
  return at;
}

TEST(StatusPage, ShowsEveryFigure) {
  const std::string page = RenderStatusPage(Figures());
  const std::string expected[] = {
      "<td>9.8.7</td>",
      "<td>2d 02:02:03</td>",
      "As of 2026-03-04 05:06:07 UTC",
      "<th scope=\"row\">Protocol port</th><td>51007</td>",
      "<th scope=\"row\">TLS port</th><td>51443</td>",
      "<td>2026-04-03 05:06:07 UTC</td>",
      "<td class=\"x\">/srv/lab &amp; co/&lt;Vennor&gt;.sqb</td>",
      "<td>3146240 bytes (3.0 MiB)</td>",
      "<td>read from the database</td>",
      "<th scope=\"row\">In handshake</th><td class=\"n\">3</td>",
      "<th scope=\"row\">Authenticated</th><td class=\"n\">11</td>",
      "<tr><td>GET</td><td class=\"n\">4711</td><td class=\"n\">13</td></tr>",
      "<tr><td>PASS</td><td class=\"n\">808</td><td class=\"n\">77</td></tr>",
      "<tr><td>unknown</td><td class=\"n\">5</td><td class=\"n\">5</td></tr>",
      "<tr><td>guessing_delay</td><td class=\"n\">61</td></tr>",
      "<tr><td>heap_limit</td><td class=\"n\">62</td></tr>",
      "<tr><td>2026-03-04 05:06:06 UTC</td><td class=\"t warning\">warning</td><td "
      "class=\"x\">-102</td></tr>",
      ">TCP Exception: &lt;/td&gt;&lt;script&gt;x&lt;/script&gt;</td>",
      ">Gravix LoadFromXDB SQLite exception: 9</td>",
  };
  for (const std::string& text : expected) {
    SCOPED_TRACE(text);
    Find(page, text);
  }
  // The events in the order given, newest first.
  EXPECT_LT(Find(page, "-102"), Find(page, "TCP Exception"));
  EXPECT_LT(Find(page, "TCP Exception"), Find(page, "LoadFromXDB"));
}

TEST(StatusPage, IsAStandAlonePageForAPhone) {
  const std::string page = RenderStatusPage(Figures());
  // rfind starting at position 0 can only match at the start, so this checks a prefix.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  // The closing tag and its newline are exactly 8 characters.
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  for (const std::string text :
       {"<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<meta http-equiv=\"refresh\" content=\"10\">", "<a href=\"/metrics\">",
        "<a href=\"/healthz\">", "<style>"}) {
    SCOPED_TRACE(text);
    Find(page, text);
  }
  // No script and nothing loaded from elsewhere: the only markup with a
  // reference in it is the two links.
  for (const std::string text :
       {"<script", "src=", "http:", "https:", "url(", "@import", "<link", "<iframe"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(page.find(text), std::string::npos) << page;
  }
}

TEST(StatusPage, TlsOffSettingsAndEmptyLists) {
  struct Case {
    std::string name;
    StatusFigures figures;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // With TLS off there is neither port nor expiry. The absent entries show that the expiry row,
  // the request rows and the event rows disappear along with the data.
  StatusFigures off = Figures();
  off.tlsPort.reset();
  off.tlsExpiry.reset();
  off.settings = StatusFigures::SettingsSource::kDefaults;
  off.databaseBytes.reset();
  off.requests.clear();
  off.events.clear();
  // The port stays but the expiry is unknown, which the page reports as an unreadable certificate
  // file.
  StatusFigures unreadable = Figures();
  unreadable.tlsExpiry.reset();
  unreadable.settings = StatusFigures::SettingsSource::kUnreadable;
  const Case cases[] = {
      {"TLS off, defaults, nothing yet",
       off,
       {"<th scope=\"row\">TLS port</th><td>off</td>",
        "<td>defaults (the database holds no settings)</td>",
        "<th scope=\"row\">Database size</th><td>unknown</td>",
        "<h2>Requests since start</h2>\n<p>None yet.</p>",
        "<h2>Recent warnings and errors</h2>\n<p>None since start.</p>"},
       {"TLS certificate expires", "<td>GET</td>", "warning</td>"}},
      {"settings unreadable, certificate file gone",
       unreadable,
       {"every client is refused", "<td>unknown (certificate file not readable)</td>"},
       {"read from the database"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = RenderStatusPage(c.figures);
    for (const std::string& text : c.present) {
      SCOPED_TRACE(text);
      Find(page, text);
    }
    for (const std::string& text : c.absent) EXPECT_EQ(page.find(text), std::string::npos) << text;
  }
}

TEST(StatusPage, FormatsDurationsAndTimes) {
  struct Case {
    seconds uptime;
    std::string text;
  };
  // Below a day there is no day part. From 86400 seconds the days are counted without a cap, and a
  // negative uptime shows as zero.
  const Case cases[] = {
      {seconds(0), "00:00:00"},         {seconds(59), "00:00:59"},
      {seconds(3600 + 61), "01:01:01"}, {seconds(86399), "23:59:59"},
      {seconds(86400), "1d 00:00:00"},  {seconds(400 * 86400 + 7), "400d 00:00:07"},
      {seconds(-5), "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatUptime(c.uptime), c.text);
  }
  // A default time_point is the system_clock epoch.
  EXPECT_EQ(FormatUtcTime(Time{}), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(FormatUtcTime(kNow), "2026-03-04 05:06:07 UTC");
}

}  // namespace
}  // namespace gravix
