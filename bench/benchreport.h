// The figures of one benchmark run: printed as one table, written as JSON,
// and read back from an earlier run's JSON for comparison. Used from the
// driver's main thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gravix::bench {

struct Figure {
  std::string key;    // stable name, the JSON key ("experiment_record_1conn_rps")
  std::string label;  // what was measured, for the table
  double value = 0;
  std::string unit;  // "req/s", "MB/s", "bytes", ...
  // The figure measured beside it in the same run, and what that was.
  std::optional<double> reference;
  std::string reference_label;
};

class BenchReport {
 public:
  void Add(Figure figure) { figures_.push_back(std::move(figure)); }
  // A note printed under the table (how the figures were taken).
  void AddNote(std::string note) { notes_.push_back(std::move(note)); }

  // The table: measurement, figure, what stood beside it, ratio figure /
  // reference, and the same figure of `previous` when it has the key.
  std::string Table(const std::map<std::string, double>& previous) const;

  // One JSON object: "when", then "figures" with one object per figure
  // (key, label, value, unit, and reference, ratio where measured), one
  // figure per line.
  std::string Json(const std::string& when) const;

 private:
  std::vector<Figure> figures_;
  std::vector<std::string> notes_;
};

// key -> value of every figure in a file written by BenchReport::Json;
// empty when the file is missing or holds none.
std::map<std::string, double> ReadPreviousFigures(const std::string& path);

// A number with three significant digits or more (no exponent), e.g.
// "1.23", "45.6", "7890".
std::string FormatNumber(double value);

}  // namespace gravix::bench
