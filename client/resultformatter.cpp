/*
 * Turns a ResultSet into text in one of four formats. FormatResult dispatches to a table,
 * separated-value or JSON renderer, each walking result.rows in order. The table renderer makes
 * two passes: it first escapes every cell and measures column widths, then pads and joins. TSV and
 * CSV share one loop that is given a separator, a row end and a quoting function for each value;
 * those quoting functions are public too. JSON quoting checks UTF-8 one sequence at a time,
 * copying valid sequences and re-encoding every other high byte.
 */
#include "client/resultformatter.h"

#include <cstdio>
#include <vector>

namespace gravix {
namespace {

// Escapes the characters that would break a line-per-row layout.
std::string EscapeLineBreaking(std::string_view value) {
  // Each of the four characters becomes two, so "a<TAB>b" grows from three to four bytes. Doubling
  // the backslash keeps a literal backslash-t in the data apart from an escaped tab.
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Width on a terminal: UTF-8 continuation bytes take no column.
std::size_t DisplayWidth(std::string_view text) {
  // Counts every byte that is not of the form 10xxxxxx, so "é" (C3 A9) counts as one column. Each
  // code point counts one column, whether it is wide or combining.
  std::size_t width = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the
// bytes there do not form one (overlong forms and surrogates rejected).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  // Bytes are read as unsigned so that comparisons against 0x80 and above work.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  // Default range for the second byte; the lead bytes below narrow it.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 the second byte must be at least A0, which rejects overlong three-byte forms; after
    // ED it must be at most 9F, which keeps out the surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After F0 the second byte must be at least 90, which rejects overlong four-byte forms; after
    // F4 it must be at most 8F, which stops at U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // C0, C1, F5 to FF and bare continuation bytes start no valid sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is treated as invalid.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  // The bytes from the third onward only need to be continuation bytes; the second was already
  // checked against its narrowed range.
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string FormatTable(const ResultSet& result) {
  std::vector<std::vector<std::string>> cells;
  // Widths are sized by column_count. Cells past that count are still printed but neither measured
  // nor padded.
  std::vector<std::size_t> widths(static_cast<std::size_t>(result.column_count), 0);
  for (const auto& row : result.rows) {
    std::vector<std::string> shown;
    for (std::size_t c = 0; c < row.size(); ++c) {
      shown.push_back(EscapeLineBreaking(row[c]));
      if (c < widths.size()) widths[c] = std::max(widths[c], DisplayWidth(shown.back()));
    }
    cells.push_back(std::move(shown));
  }
  std::string out;
  for (const auto& row : cells) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      line += row[c];
      // The last cell of a row gets no padding, so lines have no trailing blanks. Padding is
      // measured on the escaped text: with a width of 5, the cell "ab" gets 3 blanks before the
      // two-blank gap.
      if (c + 1 < row.size() && c < widths.size()) {
        line.append(widths[c] - DisplayWidth(row[c]), ' ');
      }
    }
    out += line;
    out += '\n';
  }
  const std::size_t n = result.rows.size();
  // "(1 row)" only for exactly one row; an empty result prints "(0 rows)".
  out += "(" + std::to_string(n) + (n == 1 ? " row)\n" : " rows)\n");
  return out;
}

std::string FormatSeparated(const ResultSet& result, char separator, std::string_view row_end,
                            std::string (*quote)(std::string_view)) {
  std::string out;
  for (const auto& row : result.rows) {
    // A lone empty value would print as a blank line, which readers skip.
    if (separator == ',' && row.size() == 1 && row[0].empty()) {
      out += "\"\"";
      out += row_end;
      continue;
    }
    // Each row is written with as many values as it holds, so rows of different lengths stay
    // uneven.
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += separator;
      out += quote(row[c]);
    }
    out += row_end;
  }
  return out;
}

std::string FormatJson(const ResultSet& result) {
  // An empty result gives "[]" and a newline; otherwise each row goes on its own line, indented
  // two blanks.
  std::string out = "[";
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    out += r == 0 ? "\n  [" : ",\n  [";
    const auto& row = result.rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += ", ";
      out += QuoteJsonString(row[c]);
    }
    out += ']';
  }
  out += result.rows.empty() ? "]\n" : "\n]\n";
  return out;
}

}  // namespace

// Only exact lower-case names match, so "CSV" gives nullopt.
std::optional<OutputFormat> ParseOutputFormat(std::string_view name) {
  if (name == "table") return OutputFormat::kTable;
  if (name == "tsv") return OutputFormat::kTsv;
  if (name == "csv") return OutputFormat::kCsv;
  if (name == "json") return OutputFormat::kJson;
  return std::nullopt;
}

std::string EscapeTsvValue(std::string_view value) { return EscapeLineBreaking(value); }

std::string QuoteCsvValue(std::string_view value) {
  // Values holding none of these characters are written bare. Otherwise each quote is doubled
  // inside the quotes: say "hi" becomes "say ""hi""".
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string QuoteJsonString(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    if (std::size_t length = Utf8SequenceLength(value, i); length > 0) {
      out.append(value.substr(i, length));
      i += length;
      continue;
    }
    // A byte of another code page: keep its value as the Latin-1 character.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
    ++i;
  }
  out += '"';
  return out;
}

std::string FormatResult(const ResultSet& result, OutputFormat format) {
  switch (format) {
    case OutputFormat::kTable:
      return FormatTable(result);
    case OutputFormat::kTsv:
      return FormatSeparated(result, '\t', "\n", &EscapeTsvValue);
    case OutputFormat::kCsv:
      return FormatSeparated(result, ',', "\r\n", &QuoteCsvValue);
    case OutputFormat::kJson:
      return FormatJson(result);
  }
  // Reached only for a value outside the four enumerators.
  return std::string();
}

}  // namespace gravix
