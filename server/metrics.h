// A registry of counters, gauges and histograms, rendered in the
// Prometheus text exposition format (version 0.0.4).
//
// A figure that lives outside the process's own counting (the kernel's CPU
// time, a file's size) is taken at scrape time: the caller of Render first
// runs its own collect step, which stores each figure with Gauge::Set or
// Counter::SetTotal, or Clear when it cannot be read. A cleared series is
// left out of the rendering, and a family whose series are all cleared is
// left out whole, so a figure that cannot be read is never reported wrong.
//
// Threading: every method of every class here may be called from any thread
// at once. Recording a value (Add, Set, SetTotal, Clear, Observe) takes no
// lock: the values are atomics; when two collect steps store at once, each
// series keeps the value stored last. Registration and rendering take the
// registry's mutex; a series, once registered, lives as long as its
// registry, so a reference to it may be kept and used without the
// registry's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/mutex.h"

namespace gravix {

// Label names and values of one series, in the order they are rendered.
using MetricLabels = std::vector<std::pair<std::string, std::string>>;

// A value that only goes up (or is reset with its process).
class Counter {
 public:
  // Adds `amount`; a negative or not-a-number amount is ignored, so the
  // value can never go down.
  void Add(double amount = 1) noexcept;
  // Takes a total counted elsewhere (the kernel's, say) as the value, and
  // renders it again after a Clear. For a counter whose only writer is a
  // collect step; the source must never count down.
  void SetTotal(double total) noexcept {
    value_.store(total, std::memory_order_relaxed);
    present_.store(true, std::memory_order_relaxed);
  }
  // Leaves the series out of the rendering until SetTotal.
  void Clear() noexcept { present_.store(false, std::memory_order_relaxed); }
  double Value() const noexcept { return value_.load(std::memory_order_relaxed); }
  bool Present() const noexcept { return present_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
  std::atomic<bool> present_{true};
};

// A value that goes up and down.
class Gauge {
 public:
  void Add(double amount) noexcept;
  // Stores `value`; a cleared series is rendered again.
  void Set(double value) noexcept {
    value_.store(value, std::memory_order_relaxed);
    present_.store(true, std::memory_order_relaxed);
  }
  // Leaves the series out of the rendering until Set.
  void Clear() noexcept { present_.store(false, std::memory_order_relaxed); }
  double Value() const noexcept { return value_.load(std::memory_order_relaxed); }
  bool Present() const noexcept { return present_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
  std::atomic<bool> present_{true};
};

// Counts observations into buckets with fixed upper bounds, plus their sum.
class Histogram {
 public:
  // What a rendering reads. `cumulative[i]` counts the observations at or
  // below bounds[i]; `count` counts them all (the "+Inf" bucket).
  struct Snapshot {
    std::vector<std::uint64_t> cumulative;
    std::uint64_t count = 0;
    double sum = 0;
  };

  // `bounds` must be finite, strictly increasing and not empty; throws
  // std::invalid_argument otherwise.
  explicit Histogram(std::vector<double> bounds);

  // Counts `value` in the first bucket whose bound is >= value (the "+Inf"
  // bucket when there is none). A not-a-number value is ignored.
  void Observe(double value) noexcept;
  // The buckets made cumulative. Taken while others observe, the buckets
  // and the count agree with each other; the sum may trail by the
  // observations in flight.
  Snapshot Read() const;
  const std::vector<double>& Bounds() const { return bounds_; }

 private:
  const std::vector<double> bounds_;
  // One per bound, then the one above the last bound.
  const std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;
  std::atomic<double> sum_{0};
};

class MetricsRegistry {
 public:
  MetricsRegistry() = default;
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  // Register one series of the family `name` and return it. The first
  // series of a family fixes its help text and type. Throws
  // std::invalid_argument when a name is not a valid metric or label name,
  // a label name repeats or is reserved ("le" of histograms, names starting
  // with "__"), the family exists with another type, or a series with the
  // same labels exists already. Takes the registry's mutex.
  Counter& AddCounter(const std::string& name, const std::string& help, MetricLabels labels = {})
      EXCLUDES(mutex_);
  Gauge& AddGauge(const std::string& name, const std::string& help, MetricLabels labels = {})
      EXCLUDES(mutex_);
  Histogram& AddHistogram(const std::string& name, const std::string& help,
                          std::vector<double> bounds, MetricLabels labels = {}) EXCLUDES(mutex_);

  // Every family in the order it was registered: "# HELP" and "# TYPE"
  // lines, then one sample line per series (a histogram's as _bucket lines
  // with "le", _sum and _count). Label values and help texts are escaped.
  // Cleared series are left out, and so is a family with no other series.
  // Takes the registry's mutex.
  std::string Render() const EXCLUDES(mutex_);

 private:
  enum class Type { kCounter, kGauge, kHistogram };
  struct Series {
    MetricLabels labels;
    std::unique_ptr<Counter> counter;
    std::unique_ptr<Gauge> gauge;
    std::unique_ptr<Histogram> histogram;
  };
  struct Family {
    std::string name;
    std::string help;
    Type type;
    std::vector<Series> series;
  };

  // Checks the names and finds or creates the family, then checks that no
  // series has these labels yet. Returns the series to fill in.
  Series& NewSeries(const std::string& name, const std::string& help, Type type,
                    MetricLabels labels) REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::vector<std::unique_ptr<Family>> families_ GUARDED_BY(mutex_);
};

// Helpers of the rendering, public so that tests can reach them.
// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A help text with backslash and line feed escaped.
std::string EscapeHelpText(std::string_view text);
// A sample value in the format's float syntax: the shortest text that reads
// back as `value`; "+Inf", "-Inf" and "NaN" for the special values.
std::string FormatSampleValue(double value);
// Whether `name` is a valid metric name ([a-zA-Z_:][a-zA-Z0-9_:]*) or label
// name ([a-zA-Z_][a-zA-Z0-9_]*).
bool IsValidMetricName(std::string_view name);
bool IsValidLabelName(std::string_view name);

}  // namespace gravix
