// The metrics registry and its text rendering: escaping, histogram buckets,
// registration faults, concurrent counting, and the service's label sets
// that keep client-chosen texts out of the labels.
#include "server/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/servermetrics.h"

namespace gravix {
namespace {

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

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
  registry.AddCounter("test_total", "Help with \\ and\nnewline.", {{"path", "C:\\x\"y\"\n"}})
      .Add(3);
  EXPECT_EQ(registry.Render(),
            "# HELP test_total Help with \\\\ and\\nnewline.\n"
            "# TYPE test_total counter\n"
            "test_total{path=\"C:\\\\x\\\"y\\\"\\n\"} 3\n");
}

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
  Histogram& h = registry.AddHistogram("lat_seconds", "Latency.", {0.125, 1, 10}, {{"op", "x"}});
  // One at a bound (counted in that bucket: "le" means less or equal), one
  // below the first, one between, two above the last, and a NaN that is
  // ignored.
  for (double v : {0.125, 0.0625, 5.0, 11.0, 1000.0, std::nan("")}) h.Observe(v);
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
  registry.AddHistogram("h", "H.", {1}).Observe(2);
  const std::string text = registry.Render();
  EXPECT_NE(text.find("h_bucket{le=\"1\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("h_bucket{le=\"+Inf\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("h_sum 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("h_count 1\n"), std::string::npos) << text;
}

TEST(MetricsHistogram, BadBoundsAreRefused) {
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
  EXPECT_THROW(registry.AddCounter("c_total", "C.", {{"a", "1"}}), std::invalid_argument);
  EXPECT_THROW(registry.AddGauge("c_total", "C.", {{"a", "2"}}), std::invalid_argument);
  EXPECT_THROW(registry.AddCounter("bad-name", "B."), std::invalid_argument);
  EXPECT_THROW(registry.AddCounter("x_total", "X.", {{"a", "1"}, {"a", "2"}}),
               std::invalid_argument);
  EXPECT_THROW(registry.AddCounter("x_total", "X.", {{"__reserved", "1"}}), std::invalid_argument);
  EXPECT_THROW(registry.AddCounter("x_total", "X.", {{"a:b", "1"}}), std::invalid_argument);
  EXPECT_THROW(registry.AddHistogram("h", "H.", {1}, {{"le", "1"}}), std::invalid_argument);
  // A second series with other labels joins the family under one header.
  registry.AddCounter("c_total", "C.", {{"a", "2"}}).Add();
  EXPECT_EQ(registry.Render(),
            "# HELP c_total C.\n"
            "# TYPE c_total counter\n"
            "c_total{a=\"1\"} 0\n"
            "c_total{a=\"2\"} 1\n");
}

TEST(MetricsValues, CountersNeverGoDownGaugesDo) {
  Counter counter;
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
  for (int i = 0; i < 3; ++i) metrics.HandshakeStarted();
  metrics.HandshakeEnded(&a, HandshakeResult::kAccepted);
  metrics.HandshakeEnded(&b, HandshakeResult::kPasswordMismatch);
  std::string text = metrics.Render();
  EXPECT_NE(text.find("gravix_connections_open{state=\"handshake\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("gravix_connections_open{state=\"authenticated\"} 1\n"), std::string::npos);
  // A refused connection's end leaves the authenticated count alone.
  metrics.ConnectionEnded(&b);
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
  metrics.RequestAnswered("GET", "experiment_record", 0, milliseconds(3));
  metrics.RequestAnswered("get", "EXPERIMENT_RECORD", 0, milliseconds(30));
  metrics.RequestAnswered("GET", "no such kind", -202, milliseconds(1));
  metrics.RequestAnswered("HELLO", "", -103, milliseconds(0));
  text = metrics.Render();
  EXPECT_EQ(LinesStartingWith(text, "gravix_requests_total{"),
            (std::vector<std::string>{
                "gravix_requests_total{command=\"GET\",kind=\"EXPERIMENT_RECORD\",code=\"0\"} 2",
                "gravix_requests_total{command=\"GET\",kind=\"other\",code=\"-202\"} 1",
                "gravix_requests_total{command=\"unknown\",kind=\"none\",code=\"-103\"} 1"}));
  EXPECT_NE(text.find("gravix_request_duration_seconds_count 4\n"), std::string::npos);
  EXPECT_NE(text.find("gravix_request_duration_seconds_bucket{le=\"0.005\"} 3\n"),
            std::string::npos);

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
  EXPECT_NE(text.find("gravix_limit_hits_total{limit=\"guessing_delay\"} 0\n"), std::string::npos);
}

}  // namespace
}  // namespace gravix
