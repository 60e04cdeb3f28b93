// Counters, gauges, histograms and their text rendering.
#include "server/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace gravix {

void Counter::Add(double amount) noexcept {
  // The test `!(amount > 0)` also drops zero and negative amounts, since every comparison with NaN
  // is false.
  if (!(amount > 0)) return;  // also drops NaN
  value_.fetch_add(amount, std::memory_order_relaxed);
}

// Any sign is accepted. Add leaves present_ untouched, so a cleared gauge stays out of the
// rendering until Set.
void Gauge::Add(double amount) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }

namespace {

// For example, {0.1, 0.1} fails the strict-increase check, and {NaN} fails the finiteness check
// before any order is compared.
std::vector<double> CheckedBounds(std::vector<double> bounds) {
  if (bounds.empty()) throw std::invalid_argument("a histogram needs at least one bucket bound");
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!std::isfinite(bounds[i])) throw std::invalid_argument("bucket bounds must be finite");
    if (i > 0 && !(bounds[i - 1] < bounds[i])) {
      throw std::invalid_argument("bucket bounds must increase strictly");
    }
  }
  return bounds;
}

}  // namespace

// bounds_ is declared before buckets_, so it is initialised first and its size is valid here. The
// array gets one slot more than the bounds, for "+Inf", and make_unique value-initialises every
// count to zero.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(CheckedBounds(std::move(bounds))),
      buckets_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_.size() + 1)) {}

void Histogram::Observe(double value) noexcept {
  if (std::isnan(value)) return;
  const auto index = static_cast<std::size_t>(
      std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
  buckets_[index].fetch_add(1, std::memory_order_relaxed);
  // The sum is updated after the bucket and separately from it, which is why a snapshot's sum may
  // trail its counts.
  sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot snapshot;
  snapshot.cumulative.reserve(bounds_.size());
  // The count is the sum of the buckets read here, not a separate atomic,
  // so that "+Inf" can never be below a finite bucket.
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    snapshot.cumulative.push_back(running);
  }
  // The "+Inf" slot is added only to the total, so count is at least every cumulative value.
  snapshot.count = running + buckets_[bounds_.size()].load(std::memory_order_relaxed);
  snapshot.sum = sum_.load(std::memory_order_relaxed);
  return snapshot;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Unlike label values, double quotes are kept as they are, because help text is not quoted.
std::string EscapeHelpText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string FormatSampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  // std::to_chars without a format gives the shortest text that reads back to the same double, so
  // 0.5 becomes "0.5". 64 bytes hold any double.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

namespace {

bool IsNameChar(char c, bool first, bool colon) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  if (colon && c == ':') return true;
  // Digits are valid anywhere but first, so "9a" is rejected and "a9" accepted.
  return !first && c >= '0' && c <= '9';
}

bool IsValidName(std::string_view name, bool colon) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!IsNameChar(name[i], i == 0, colon)) return false;
  }
  return true;
}

// `{a="x",b="y"}`, with `le="..."` last when `leValue` is given (a
// bucket's bound); empty when there are no labels at all.
std::string LabelText(const MetricLabels& labels, const std::string* leValue = nullptr) {
  // With no labels and no bucket bound, the sample line is just "name value".
  if (labels.empty() && leValue == nullptr) return {};
  std::string text = "{";
  bool first = true;
  for (const auto& [name, value] : labels) {
    if (!first) text += ',';
    first = false;
    text += name + "=\"" + EscapeLabelValue(value) + "\"";
  }
  if (leValue != nullptr) {
    if (!first) text += ',';
    text += "le=\"" + *leValue + "\"";
  }
  return text + "}";
}

}  // namespace

bool IsValidMetricName(std::string_view name) { return IsValidName(name, true); }
bool IsValidLabelName(std::string_view name) { return IsValidName(name, false); }

MetricsRegistry::Series& MetricsRegistry::NewSeries(const std::string& name,
                                                    const std::string& help, Type type,
                                                    MetricLabels labels) {
  if (!IsValidMetricName(name)) throw std::invalid_argument("invalid metric name: " + name);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = labels[i].first;
    // rfind("__", 0) == 0 is a prefix test, so "__x" is rejected and "a__" accepted.
    if (!IsValidLabelName(label) || label.rfind("__", 0) == 0) {
      throw std::invalid_argument("invalid label name: " + label);
    }
    if (type == Type::kHistogram && label == "le") {
      throw std::invalid_argument("a histogram's buckets own the label le");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (labels[j].first == label) throw std::invalid_argument("repeated label name: " + label);
    }
  }
  Family* family = nullptr;
  for (auto& f : families_) {
    // Family names are unique, because a family is created only when none is found, so at most one
    // entry matches.
    if (f->name == name) family = f.get();
  }
  if (family == nullptr) {
    // Only the first registration's help is stored; a later, different help for the same name is
    // silently ignored.
    families_.push_back(std::make_unique<Family>(Family{name, help, type, {}}));
    family = families_.back().get();
  } else if (family->type != type) {
    throw std::invalid_argument("metric " + name + " exists with another type");
  }
  for (const auto& s : family->series) {
    // Labels are compared as ordered vectors, so {a,b} and {b,a} count as different series.
    if (s.labels == labels) throw std::invalid_argument("series registered twice in " + name);
  }
  // Series live in a vector that may reallocate on a later registration. The metric objects
  // themselves sit behind unique_ptr, so references returned to callers stay valid.
  family->series.push_back(Series{std::move(labels), nullptr, nullptr, nullptr});
  return family->series.back();
}

Counter& MetricsRegistry::AddCounter(const std::string& name, const std::string& help,
                                     MetricLabels labels) {
  MutexLock lock(mutex_);
  Series& series = NewSeries(name, help, Type::kCounter, std::move(labels));
  series.counter = std::make_unique<Counter>();
  return *series.counter;
}

Gauge& MetricsRegistry::AddGauge(const std::string& name, const std::string& help,
                                 MetricLabels labels) {
  MutexLock lock(mutex_);
  Series& series = NewSeries(name, help, Type::kGauge, std::move(labels));
  series.gauge = std::make_unique<Gauge>();
  return *series.gauge;
}

Histogram& MetricsRegistry::AddHistogram(const std::string& name, const std::string& help,
                                         std::vector<double> bounds, MetricLabels labels) {
  // Built first: bad bounds must not leave an empty series behind.
  auto histogram = std::make_unique<Histogram>(std::move(bounds));
  MutexLock lock(mutex_);
  Series& series = NewSeries(name, help, Type::kHistogram, std::move(labels));
  series.histogram = std::move(histogram);
  return *series.histogram;
}

std::string MetricsRegistry::Render() const {
  // The mutex only keeps the family list steady; values are read from atomics and may change while
  // the text is built.
  MutexLock lock(mutex_);
  std::string out;
  for (const auto& family : families_) {
    // The samples first: a family none of whose series is present has no
    // header either.
    std::string samples;
    for (const Series& s : family->series) {
      if (s.counter) {
        if (!s.counter->Present()) continue;
        samples +=
            family->name + LabelText(s.labels) + " " + FormatSampleValue(s.counter->Value()) + "\n";
      } else if (s.gauge) {
        if (!s.gauge->Present()) continue;
        samples +=
            family->name + LabelText(s.labels) + " " + FormatSampleValue(s.gauge->Value()) + "\n";
      } else if (s.histogram) {
        // A histogram has no cleared state, so its series and family are always rendered.
        const Histogram::Snapshot snapshot = s.histogram->Read();
        const std::vector<double>& bounds = s.histogram->Bounds();
        for (std::size_t i = 0; i < bounds.size(); ++i) {
          // Bounds use the same float syntax as samples; for example, bound 0.25 gives le="0.25".
          const std::string le = FormatSampleValue(bounds[i]);
          samples += family->name + "_bucket" + LabelText(s.labels, &le) + " " +
                     std::to_string(snapshot.cumulative[i]) + "\n";
        }
        const std::string inf = "+Inf";
        samples += family->name + "_bucket" + LabelText(s.labels, &inf) + " " +
                   std::to_string(snapshot.count) + "\n";
        samples += family->name + "_sum" + LabelText(s.labels) + " " +
                   FormatSampleValue(snapshot.sum) + "\n";
        samples += family->name + "_count" + LabelText(s.labels) + " " +
                   std::to_string(snapshot.count) + "\n";
      }
    }
    // A family whose series were all skipped gets no HELP or TYPE line.
    if (samples.empty()) continue;
    out += "# HELP " + family->name + " " + EscapeHelpText(family->help) + "\n";
    const char* type = family->type == Type::kCounter ? "counter"
                       : family->type == Type::kGauge ? "gauge"
                                                      : "histogram";
    out += "# TYPE " + family->name + " " + type + "\n";
    out += samples;
  }
  return out;
}

}  // namespace gravix
