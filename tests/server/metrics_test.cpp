// The metrics registry and its text rendering: escaping, histogram buckets,
// registration faults, concurrent counting, series left out while cleared,
// the service's label sets that keep client-chosen texts out of the labels
// and exist from the start, and its state figures.
#include "server/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/versionmarker.h"
#include "server/servermetrics.h"

namespace gravix {
namespace {

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each pass takes the text up to the next newline, or to the end when none is left, so a last
  // line without '\n' is still checked; start then moves past the newline, so a trailing '\n' ends
  // the loop instead of yielding an empty line, and empty text gives an empty vector.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // rfind with a start position of 0 can only match at position 0, so this is a starts-with
    // test; an empty prefix would take every line.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Label values escape backslash, double quote and newline; help texts escape backslash and newline
// but keep the quote as it is. The "\\n" case is a real backslash followed by 'n': both escapers
// double the backslash, so it cannot be read back as an escaped newline. UTF-8 bytes pass through
// both unchanged.
TEST(MetricsEscaping, LabelValuesAndHelpTexts) {
  struct Case {
    std::string raw, label, help;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a\"b", "a\\\"b", "a\"b"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\n", "\\\\n", "\\\\n"},
      {"", "", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(EscapeLabelValue(c.raw), c.label);
    EXPECT_EQ(EscapeHelpText(c.raw), c.help);
  }
}

TEST(MetricsEscaping, RenderedSeriesCarryEscapedLabelsAndHelp) {
  MetricsRegistry registry;
  // The help text and the label value each go through their own escaping from the case above; the
  // rendered family is the HELP line, then the TYPE line, then one sample line per series.
  registry.AddCounter("test_total", "Help with \\ and\nnewline.", {{"path", "C:\\x\"y\"\n"}})
      .Add(3);
  EXPECT_EQ(registry.Render(),
            "# HELP test_total Help with \\\\ and\\nnewline.\n"
            "# TYPE test_total counter\n"
            "test_total{path=\"C:\\\\x\\\"y\\\"\\n\"} 3\n");
}

// Whole numbers print without a decimal point, 1e21 switches to exponent form, 9007199254740992 (2
// to the 53rd, still exact in a double) prints in full, and the three non-finite values get the
// fixed texts +Inf, -Inf and NaN.
TEST(MetricsFormat, SampleValues) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {42, "42"},
      {-7, "-7"},
      {0.25, "0.25"},
      {1e21, "1e+21"},
      {9007199254740992.0, "9007199254740992"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatSampleValue(c.value), c.text);
  }
}

// Metric names may hold a colon anywhere, the first character included, but label names may not;
// neither kind may start with a digit, be empty, or hold a hyphen, a space or non-ASCII bytes.
TEST(MetricsFormat, NameRules) {
  struct Case {
    const char* name;
    bool metric, label;
  };
  const Case cases[] = {
      {"gravix_requests_total", true, true},
      {"_x", true, true},
      {"a:b", true, false},
      {":a", true, false},
      {"9a", false, false},
      {"", false, false},
      {"a-b", false, false},
      {"a b", false, false},
      {"A1_b2", true, true},
      {"\xc3\xa9", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidMetricName(c.name), c.metric);
    EXPECT_EQ(IsValidLabelName(c.name), c.label);
  }
}

TEST(MetricsHistogram, BucketsAreCumulativeWithInfSumAndCount) {
  MetricsRegistry registry;
  // Labels given at registration come first in each bucket line, and the bucket's "le" label is
  // added after them.
  Histogram& h = registry.AddHistogram("lat_seconds", "Latency.", {0.125, 1, 10}, {{"op", "x"}});
  // One at a bound (counted in that bucket: "le" means less or equal), one
  // below the first, one between, two above the last, and a NaN that is
  // ignored.
  for (double v : {0.125, 0.0625, 5.0, 11.0, 1000.0, std::nan("")}) h.Observe(v);
  // Traced: 0.125 and 0.0625 are at most 0.125, giving 2; nothing else is at most 1, so that
  // bucket stays 2; 5 brings the bucket for 10 to 3; +Inf holds all five non-NaN values. The sum
  // is 0.125 + 0.0625 + 5 + 11 + 1000 = 1016.1875, and the count of 5 leaves the NaN out.
  EXPECT_EQ(registry.Render(),
            "# HELP lat_seconds Latency.\n"
            "# TYPE lat_seconds histogram\n"
            "lat_seconds_bucket{op=\"x\",le=\"0.125\"} 2\n"
            "lat_seconds_bucket{op=\"x\",le=\"1\"} 2\n"
            "lat_seconds_bucket{op=\"x\",le=\"10\"} 3\n"
            "lat_seconds_bucket{op=\"x\",le=\"+Inf\"} 5\n"
            "lat_seconds_sum{op=\"x\"} 1016.1875\n"
            "lat_seconds_count{op=\"x\"} 5\n");
}

TEST(MetricsHistogram, UnlabelledHistogramHasOnlyLe) {
  MetricsRegistry registry;
  // With no labels of its own, "le" is the bucket's only label, and the sum and count lines carry
  // no braces at all; 2 is above the bound 1, so that bucket reads 0 and +Inf reads 1.
  registry.AddHistogram("h", "H.", {1}).Observe(2);
  const std::string text = registry.Render();
  EXPECT_NE(text.find("h_bucket{le=\"1\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("h_bucket{le=\"+Inf\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("h_sum 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("h_count 1\n"), std::string::npos) << text;
}

TEST(MetricsHistogram, BadBoundsAreRefused) {
  // Bounds must be non-empty, finite and strictly increasing: an empty list, a repeated bound, a
  // falling pair, an infinite bound and a NaN are each refused.
  const std::vector<std::vector<double>> bad = {
      {}, {1, 1}, {2, 1}, {std::numeric_limits<double>::infinity()}, {std::nan("")}};
  for (const auto& bounds : bad) {
    SCOPED_TRACE(bounds.size());
    MetricsRegistry registry;
    EXPECT_THROW(registry.AddHistogram("h", "H.", bounds), std::invalid_argument);
    // Nothing half-made is left behind.
    EXPECT_EQ(registry.Render(), "");
  }
}

TEST(MetricsRegistry, RegistrationFaults) {
  MetricsRegistry registry;
  registry.AddCounter("c_total", "C.", {{"a", "1"}});
  // The same name with the same labels is refused, and so is the same name under another metric
  // type even with different labels.
  EXPECT_THROW(registry.AddCounter("c_total", "C.", {{"a", "1"}}), std::invalid_argument);
  EXPECT_THROW(registry.AddGauge("c_total", "C.", {{"a", "2"}}), std::invalid_argument);
  EXPECT_THROW(registry.AddCounter("bad-name", "B."), std::invalid_argument);
  // A label name given twice is refused, as are names starting with "__", names with a colon, and
  // "le" on a histogram, where the registry adds that label itself.
  EXPECT_THROW(registry.AddCounter("x_total", "X.", {{"a", "1"}, {"a", "2"}}),
               std::invalid_argument);
  EXPECT_THROW(registry.AddCounter("x_total", "X.", {{"__reserved", "1"}}), std::invalid_argument);
  EXPECT_THROW(registry.AddCounter("x_total", "X.", {{"a:b", "1"}}), std::invalid_argument);
  EXPECT_THROW(registry.AddHistogram("h", "H.", {1}, {{"le", "1"}}), std::invalid_argument);
  // A second series with other labels joins the family under one header.
  registry.AddCounter("c_total", "C.", {{"a", "2"}}).Add();
  // None of the refused calls left a family behind: only the two c_total series render, both under
  // one HELP and TYPE header, the first still at 0.
  EXPECT_EQ(registry.Render(),
            "# HELP c_total C.\n"
            "# TYPE c_total counter\n"
            "c_total{a=\"1\"} 0\n"
            "c_total{a=\"2\"} 1\n");
}

TEST(MetricsValues, CountersNeverGoDownGaugesDo) {
  Counter counter;
  // A counter ignores negative and NaN additions, so only 2 and 0.5 count, giving 2.5; a gauge
  // takes both signs, 3 - 4 = -1, and Set replaces its value.
  counter.Add(2);
  counter.Add(-5);
  counter.Add(std::nan(""));
  counter.Add(0.5);
  EXPECT_EQ(counter.Value(), 2.5);
  Gauge gauge;
  gauge.Add(3);
  gauge.Add(-4);
  EXPECT_EQ(gauge.Value(), -1);
  gauge.Set(7);
  EXPECT_EQ(gauge.Value(), 7);
}

TEST(MetricsValues, ConcurrentUpdatesAreNotLost) {
  MetricsRegistry registry;
  Counter& counter = registry.AddCounter("n_total", "N.");
  Gauge& gauge = registry.AddGauge("g", "G.");
  Histogram& histogram = registry.AddHistogram("h", "H.", {0.5});
  // Four threads of 20000 updates each: the counter must end at 80000, the gauge's paired +1 and
  // -1 must net to 0, and Render runs 20 times per thread while the others count.
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        counter.Add();
        gauge.Add(1);
        gauge.Add(-1);
        histogram.Observe(i % 2 == 0 ? 0.25 : 1.0);
        if (i % 1000 == 0) registry.Render();  // renders while others count
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.Value(), kThreads * kEach);
  EXPECT_EQ(gauge.Value(), 0);
  const Histogram::Snapshot s = histogram.Read();
  EXPECT_EQ(s.count, static_cast<std::uint64_t>(kThreads * kEach));
  // Even values of i observe 0.25, within the single bound 0.5, so half of the 80000 land in the
  // first bucket; the sum is 40000 × 0.25 + 40000 × 1.0 = 50000, which is the 40000 × 1.25 written
  // here.
  EXPECT_EQ(s.cumulative.at(0), static_cast<std::uint64_t>(kThreads * kEach / 2));
  EXPECT_DOUBLE_EQ(s.sum, kThreads * kEach / 2 * 1.25);
}

TEST(ServerMetricsLabels, ClientTextsMapToClosedSets) {
  struct Case {
    const char* word;
    const char* dbapi;
    const char* command;
    const char* kind;
  };
  // The command word is matched case-insensitively to GET, PUT or PASS, and anything else becomes
  // "unknown". The kind is matched case-insensitively only against that command's own kinds: an
  // empty kind gives "none", any other text gives "other", and PASS and unknown always give
  // "none". So no text a client sends, such as the quote-and-brace case, ever reaches a label.
  const Case cases[] = {
      {"GET", "EXPERIMENT_RECORD", "GET", "EXPERIMENT_RECORD"},
      {"get", "experiment_record", "GET", "EXPERIMENT_RECORD"},
      {"GET", "OPENCALL4", "GET", "OPENCALL4"},
      {"GET", "OPENCALL5", "GET", "other"},
      {"GET", "UPDATE_STATUS", "GET", "other"},  // a PUT kind is not a GET kind
      {"GET", "", "GET", "none"},
      {"GET", "x\"}\n{evil=\"1", "GET", "other"},
      {"PUT", "update_status", "PUT", "UPDATE_STATUS"},
      {"PUT", "SUMMARY_FIELD", "PUT", "other"},
      {"Pass", "SUMMARY_FIELD", "PASS", "none"},
      {"DELETE", "SUMMARY_FIELD", "unknown", "none"},
      {"", "", "unknown", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.dbapi);
    const std::string_view command = ServerMetrics::CommandLabel(c.word);
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(ServerMetrics::KindLabel(command, c.dbapi), c.kind);
  }
  // Reply codes from the known set keep their text, any other number becomes "other", and a
  // request with no reply code at all becomes "closed".
  EXPECT_EQ(ServerMetrics::CodeLabel(0), "0");
  EXPECT_EQ(ServerMetrics::CodeLabel(-201), "-201");
  EXPECT_EQ(ServerMetrics::CodeLabel(-205), "-205");
  EXPECT_EQ(ServerMetrics::CodeLabel(-999), "other");
  EXPECT_EQ(ServerMetrics::CodeLabel(17), "other");
  EXPECT_EQ(ServerMetrics::CodeLabel(std::nullopt), "closed");
}

TEST(ServerMetricsCounting, ConnectionsRequestsAndSqliteFaults) {
  ServerMetrics metrics;
  int a = 0, b = 0, c = 0;  // stand-ins for three connections' addresses
  // Three handshakes start; the accepted one moves from the handshake count to the authenticated
  // count and the refused one leaves the handshake count, so each state reads 1.
  for (int i = 0; i < 3; ++i) metrics.HandshakeStarted();
  metrics.HandshakeEnded(&a, HandshakeResult::kAccepted);
  metrics.HandshakeEnded(&b, HandshakeResult::kPasswordMismatch);
  std::string text = metrics.Render();
  EXPECT_NE(text.find("gravix_connections_open{state=\"handshake\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("gravix_connections_open{state=\"authenticated\"} 1\n"), std::string::npos);
  // A refused connection's end leaves the authenticated count alone.
  metrics.ConnectionEnded(&b);
  // The timed-out handshake takes the handshake count to 0 and the first end of the accepted
  // connection takes the authenticated count to 0; connections are told apart by the pointer
  // passed in.
  metrics.HandshakeEnded(&c, HandshakeResult::kTimedOut);
  metrics.ConnectionEnded(&a);
  metrics.ConnectionEnded(&a);  // a second end of the same connection changes nothing
  text = metrics.Render();
  EXPECT_NE(text.find("gravix_connections_open{state=\"handshake\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("gravix_connections_open{state=\"authenticated\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("gravix_handshakes_total{result=\"accepted\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("gravix_handshakes_total{result=\"password_mismatch\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("gravix_handshakes_total{result=\"timeout\"} 1\n"), std::string::npos);

  using std::chrono::milliseconds;
  // The first two calls differ only in letter case, so they fall into one series counted 2; "no
  // such kind" counts as "other", and HELLO as "unknown" with kind "none".
  metrics.RequestAnswered("GET", "experiment_record", 0, milliseconds(3));
  metrics.RequestAnswered("get", "EXPERIMENT_RECORD", 0, milliseconds(30));
  metrics.RequestAnswered("GET", "no such kind", -202, milliseconds(1));
  metrics.RequestAnswered("HELLO", "", -103, milliseconds(0));
  text = metrics.Render();
  std::vector<std::string> counted;
  for (const std::string& line : LinesStartingWith(text, "gravix_requests_total{")) {
    // Every known series exists at 0 from the start, so only the lines that moved off zero are
    // kept for the comparison.
    if (line.substr(line.size() - 2) != " 0") counted.push_back(line);
  }
  EXPECT_EQ(counted,
            (std::vector<std::string>{
                "gravix_requests_total{command=\"GET\",kind=\"EXPERIMENT_RECORD\",code=\"0\"} 2",
                "gravix_requests_total{command=\"GET\",kind=\"other\",code=\"-202\"} 1",
                "gravix_requests_total{command=\"unknown\",kind=\"none\",code=\"-103\"} 1"}));
  // The latency of each command in its own series: three GETs (two within
  // 5 ms) and the unknown line.
  const std::vector<std::string> latencies = {
      "gravix_request_duration_seconds_count{command=\"GET\"} 3",
      "gravix_request_duration_seconds_count{command=\"PUT\"} 0",
      "gravix_request_duration_seconds_count{command=\"PASS\"} 0",
      "gravix_request_duration_seconds_count{command=\"unknown\"} 1",
      "gravix_request_duration_seconds_bucket{command=\"GET\",le=\"0.005\"} 2",
      "gravix_request_duration_seconds_bucket{command=\"unknown\",le=\"0.0025\"} 1"};
  for (const std::string& line : latencies) {
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
  }

  // 261 is 256 + 5, so its low byte is the busy code and it counts as busy too, making 2; 9 and 7
  // go to their own limit series, and 1 is counted nowhere.
  metrics.SqliteFailed(5);    // busy
  metrics.SqliteFailed(261);  // busy, extended (SQLITE_BUSY_RECOVERY)
  metrics.SqliteFailed(9);    // interrupted
  metrics.SqliteFailed(7);    // no memory
  metrics.SqliteFailed(1);    // a plain error: none of these
  metrics.CountLimit(LimitHit::kConnectionRefused);
  text = metrics.Render();
  EXPECT_NE(text.find("gravix_database_busy_timeouts_total 2\n"), std::string::npos);
  EXPECT_NE(text.find("gravix_limit_hits_total{limit=\"statement_interrupted\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("gravix_limit_hits_total{limit=\"heap_limit\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("gravix_limit_hits_total{limit=\"connection_refused\"} 1\n"),
            std::string::npos);
  // The guessing_delay series is rendered at 0 though it was never hit, like every other limit
  // label.
  EXPECT_NE(text.find("gravix_limit_hits_total{limit=\"guessing_delay\"} 0\n"), std::string::npos);
}

// Every label set a request can be counted under is there, at 0, before
// the first request: each command with each of its kinds and each reply
// code the service sends, or "closed".
TEST(ServerMetricsCounting, EveryKnownRequestSeriesStartsAtZero) {
  ServerMetrics metrics;
  const std::string text = metrics.Render();
  const std::vector<std::string> series = LinesStartingWith(text, "gravix_requests_total{");
  const std::vector<std::string> codes = {"0",    "-101", "-102", "-103", "-201",
                                          "-202", "-203", "-204", "-205", "closed"};
  const struct {
    const char* command;
    std::vector<std::string> kinds;
  } commands[] = {
      {"GET",
       {"SUMMARY_FIELD", "EXPERIMENTS_DONE_RECORDS", "EXPERIMENT_RECORD", "MEASUREMENT_RECORDS",
        "OPENCALL0", "OPENCALL1", "OPENCALL2", "OPENCALL3", "OPENCALL4", "other", "none"}},
      {"PUT", {"UPDATE_STATUS", "other", "none"}},
      {"PASS", {"none"}},
      {"unknown", {"none"}},
  };
  // GET has 11 kinds, PUT 3, PASS 1 and unknown 1, so 16 kinds times 10 codes give 160 series;
  // each must appear exactly once and no other may appear.
  std::size_t expected = 0;
  for (const auto& c : commands) {
    for (const std::string& kind : c.kinds) {
      for (const std::string& code : codes) {
        const std::string line = std::string("gravix_requests_total{command=\"") + c.command +
                                 "\",kind=\"" + kind + "\",code=\"" + code + "\"} 0";
        EXPECT_EQ(std::count(series.begin(), series.end(), line), 1) << line;
        ++expected;
      }
    }
  }
  EXPECT_EQ(series.size(), expected);
  // All 160 series share one family, so its TYPE line is rendered exactly once.
  EXPECT_EQ(LinesStartingWith(text, "# TYPE gravix_requests_total "),
            std::vector<std::string>{"# TYPE gravix_requests_total counter"});
  for (std::string_view command : ServerMetrics::CommandLabels()) {
    const std::string line =
        "gravix_request_duration_seconds_count{command=\"" + std::string(command) + "\"} 0";
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
  }
  // A code outside the known set still gets a series of its own.
  metrics.RequestAnswered("PUT", "UPDATE_STATUS", 17, std::chrono::milliseconds(1));
  // 17 is outside the code list, yet the request still adds one series beyond the pre-made ones,
  // taking the count to 161.
  EXPECT_EQ(LinesStartingWith(metrics.Render(), "gravix_requests_total{").size(), expected + 1);
}

// The state figures: what a fresh object renders and how each setter moves
// or removes its series. A figure that is not known is not rendered at all.
TEST(ServerMetricsState, FiguresAppearOnlyWhenKnown) {
  ServerMetrics metrics;
  // Matching the name followed by a space or by '{' finds the family's own sample lines but not a
  // longer name that merely starts with it; each call renders afresh, so later calls see the
  // setters' effects.
  const auto Series = [&](const std::string& name) {
    std::vector<std::string> lines = LinesStartingWith(metrics.Render(), name + " ");
    const std::vector<std::string> labelled = LinesStartingWith(metrics.Render(), name + "{");
    lines.insert(lines.end(), labelled.begin(), labelled.end());
    return lines;
  };
  using Lines = std::vector<std::string>;
  // A fresh object already renders these figures: the build version at 1, settings not loaded at
  // 0, the last TLS reload as a success at 1, and accepted-connection counters for both ports at
  // 0.
  EXPECT_EQ(Series("gravix_build_info"),
            Lines{std::string("gravix_build_info{version=\"") + GRAVIX_FILE_VERSION + "\"} 1"});
  EXPECT_EQ(Series("gravix_settings_loaded"), Lines{"gravix_settings_loaded 0"});
  EXPECT_EQ(Series("gravix_tls_reload_success"), Lines{"gravix_tls_reload_success 1"});
  EXPECT_EQ(Series("gravix_connections_accepted_total"),
            (Lines{"gravix_connections_accepted_total{port=\"plain\"} 0",
                   "gravix_connections_accepted_total{port=\"tls\"} 0"}));
  const char* const unknownAtStart[] = {"gravix_tls_certificate_expiry_timestamp_seconds",
                                        "gravix_database_size_bytes",
                                        "process_start_time_seconds",
                                        "process_resident_memory_bytes",
                                        "process_cpu_seconds_total",
                                        "process_open_fds"};
  for (const char* name : unknownAtStart) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Series(name), Lines{});
    // An unknown figure leaves out its HELP header as well as its sample line.
    EXPECT_EQ(metrics.Render().find(std::string("# HELP ") + name + " "), std::string::npos);
  }

  metrics.SetSettingsLoaded(true);
  metrics.TlsReloaded(false);
  metrics.SetTlsCertificateExpiry(1893456000);
  metrics.SetDatabaseSize(40960);
  metrics.ConnectionAccepted(ListenerPort::kTls);
  metrics.ConnectionAccepted(ListenerPort::kTls);
  metrics.ConnectionAccepted(ListenerPort::kPlain);
  // A figure passed as nullopt stays out of the text while the others of the same call are
  // rendered.
  metrics.SetProcessFigures({.startTimeSeconds = 1765650000.5,
                             .residentBytes = std::nullopt,
                             .cpuSeconds = 1.25,
                             .openFds = 12});
  const struct {
    const char* name;
    Lines lines;
  } after[] = {
      {"gravix_settings_loaded", {"gravix_settings_loaded 1"}},
      {"gravix_tls_reload_success", {"gravix_tls_reload_success 0"}},
      {"gravix_tls_certificate_expiry_timestamp_seconds",
       {"gravix_tls_certificate_expiry_timestamp_seconds 1893456000"}},
      {"gravix_database_size_bytes", {"gravix_database_size_bytes 40960"}},
      {"gravix_connections_accepted_total",
       {"gravix_connections_accepted_total{port=\"plain\"} 1",
        "gravix_connections_accepted_total{port=\"tls\"} 2"}},
      {"process_start_time_seconds", {"process_start_time_seconds 1765650000.5"}},
      {"process_resident_memory_bytes", {}},
      {"process_cpu_seconds_total", {"process_cpu_seconds_total 1.25"}},
      {"process_open_fds", {"process_open_fds 12"}},
  };
  for (const auto& a : after) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(Series(a.name), a.lines);
  }
  // Figures that can no longer be read (the database file gone, the TLS
  // port stopped, /proc unreadable) leave the text again.
  metrics.SetDatabaseSize(std::nullopt);
  metrics.SetTlsCertificateExpiry(std::nullopt);
  // An empty figure set removes all four process figures at once, just as nullopt removes the
  // database size and the certificate expiry.
  metrics.SetProcessFigures({});
  for (const char* name : unknownAtStart) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Series(name), Lines{});
  }
}

// Series cleared at scrape time leave the text, with their family's header
// when no other series of it is left; set again, they come back.
TEST(MetricsValues, ClearedSeriesAreLeftOut) {
  MetricsRegistry registry;
  Gauge& a = registry.AddGauge("g", "G.", {{"x", "a"}});
  Gauge& b = registry.AddGauge("g", "G.", {{"x", "b"}});
  Counter& total = registry.AddCounter("kernel_seconds_total", "K.");
  a.Set(1);
  b.Set(2);
  total.SetTotal(7.5);
  // Clearing b removes only its series; a keeps the g family and its header in the text, and
  // SetTotal puts the counter straight at 7.5.
  b.Clear();
  EXPECT_EQ(registry.Render(),
            "# HELP g G.\n# TYPE g gauge\ng{x=\"a\"} 1\n"
            "# HELP kernel_seconds_total K.\n# TYPE kernel_seconds_total counter\n"
            "kernel_seconds_total 7.5\n");
  a.Clear();
  total.Clear();
  // With every series of both families cleared, nothing is rendered, not even the headers.
  EXPECT_EQ(registry.Render(), "");
  // A cleared series returns once it is set again; Add then builds on the new total, so 8 + 1
  // renders as 9.
  b.Set(3);
  total.SetTotal(8);
  total.Add(1);
  EXPECT_EQ(registry.Render(),
            "# HELP g G.\n# TYPE g gauge\ng{x=\"b\"} 3\n"
            "# HELP kernel_seconds_total K.\n# TYPE kernel_seconds_total counter\n"
            "kernel_seconds_total 9\n");
}

}  // namespace
}  // namespace gravix
