/*
 * Formats benchmark figures two ways and reads one format back. Table pads five text columns to
 * their widest cell. Json writes one figure object per line. ReadPreviousFigures relies on that
 * line layout to recover key/value pairs for the next run's comparison column.
 */
#include "bench/benchreport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace gravix::bench {
namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  char text[64];
  // %.6g keeps six significant digits and may use an exponent, e.g. 1234567 becomes 1.23457e+06,
  // which strtod reads back.
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string FormatNumber(double value) {
  char text[64];
  const double magnitude = std::fabs(value);
  // Fewer decimals as the magnitude grows: 1234.4 gives "1234", 12.34 gives "12.3", 1.234 gives
  // "1.23", 0.012345 gives "0.0123"; zero prints "0".
  if (magnitude >= 100 || value == 0) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (magnitude >= 10) {
    std::snprintf(text, sizeof text, "%.1f", value);
  } else if (magnitude >= 1) {
    std::snprintf(text, sizeof text, "%.2f", value);
  } else {
    std::snprintf(text, sizeof text, "%.3g", value);
  }
  return text;
}

std::string BenchReport::Table(const std::map<std::string, double>& previous) const {
  const std::vector<std::string> head = {"Measurement", "Figure", "Beside it (same run)", "Ratio",
                                         "Previous run"};
  std::vector<std::vector<std::string>> rows;
  for (const Figure& f : figures_) {
    std::vector<std::string> row;
    row.push_back(f.label);
    row.push_back(FormatNumber(f.value) + " " + f.unit);
    if (f.reference) {
      row.push_back(FormatNumber(*f.reference) + " " + f.unit + " " + f.reference_label);
      // A zero reference gives "-" rather than dividing by zero.
      row.push_back(*f.reference != 0 ? FormatNumber(f.value / *f.reference) : "-");
    } else {
      row.push_back(f.reference_label.empty() ? "-" : f.reference_label);
      row.push_back("-");
    }
    const auto before = previous.find(f.key);
    row.push_back(before == previous.end() ? "-" : FormatNumber(before->second) + " " + f.unit);
    rows.push_back(std::move(row));
  }
  // Each column is as wide as its widest cell or heading; every row has five cells, like head.
  std::vector<std::size_t> widths(head.size());
  for (std::size_t c = 0; c < head.size(); ++c) {
    widths[c] = head[c].size();
    for (const auto& row : rows) widths[c] = std::max(widths[c], row[c].size());
  }
  std::ostringstream out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // Each cell but the last is padded and followed by two blanks, so lines carry no trailing
      // spaces.
      text += c + 1 < cells.size() ? Pad(cells[c], widths[c]) + "  " : cells[c];
    }
    out << text << '\n';
  };
  line(head);
  std::vector<std::string> rule;
  for (std::size_t w : widths) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& row : rows) line(row);
  for (const std::string& note : notes_) out << note << '\n';
  return out.str();
}

std::string BenchReport::Json(const std::string& when) const {
  std::ostringstream out;
  out << "{\n  \"when\": " << JsonString(when) << ",\n  \"figures\": [\n";
  for (std::size_t i = 0; i < figures_.size(); ++i) {
    const Figure& f = figures_[i];
    out << "    {\"key\": " << JsonString(f.key) << ", \"value\": " << JsonNumber(f.value)
        << ", \"unit\": " << JsonString(f.unit) << ", \"label\": " << JsonString(f.label);
    if (f.reference) {
      out << ", \"reference\": " << JsonNumber(*f.reference)
          << ", \"reference_label\": " << JsonString(f.reference_label);
      if (*f.reference != 0) out << ", \"ratio\": " << JsonNumber(f.value / *f.reference);
    }
    // A comma after every object but the last keeps the array valid JSON.
    out << "}" << (i + 1 < figures_.size() ? "," : "") << '\n';
  }
  out << "  ]\n}\n";
  return out.str();
}

std::map<std::string, double> ReadPreviousFigures(const std::string& path) {
  std::map<std::string, double> figures;
  std::ifstream in(path);
  std::string line;
  // Json() writes one figure per line, key first and value second.
  const std::string key_tag = "{\"key\": \"";
  const std::string value_tag = "\", \"value\": ";
  while (std::getline(in, line)) {
    const std::size_t k = line.find(key_tag);
    if (k == std::string::npos) continue;
    // The value tag is searched from the key's position; the key is the text between the two tags,
    // as it stands in the file.
    const std::size_t v = line.find(value_tag, k);
    if (v == std::string::npos) continue;
    const std::string key = line.substr(k + key_tag.size(), v - k - key_tag.size());
    // strtod stops at the comma or brace after the number; a repeated key keeps its last value.
    figures[key] = std::strtod(line.c_str() + v + value_tag.size(), nullptr);
  }
  return figures;
}

}  // namespace gravix::bench
