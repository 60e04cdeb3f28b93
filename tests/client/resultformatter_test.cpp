/*
 * Tests the single-value escapers for TSV, CSV and JSON, and FormatResult, which lays out a whole
 * ResultSet in one of four formats. The cases include empty results, lone empty values and table
 * column widths measured in characters. The Rows helper builds each ResultSet, taking the column
 * count from the first row.
 */
#include "client/resultformatter.h"

#include <gtest/gtest.h>

namespace gravix {
namespace {

ResultSet Rows(std::vector<std::vector<std::string>> rows) {
  ResultSet result;
  // Empty input gets zero columns; otherwise the first row's width is used as the column count.
  result.column_count = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  result.rows = std::move(rows);
  return result;
}

TEST(ResultFormatterTest, QuotesSingleValues) {
  const struct {
    std::string value;
    const char* tsv;
    const char* csv;
    const char* json;
  } cases[] = {
      {"plain", "plain", "plain", "\"plain\""},
      {"", "", "", "\"\""},
      {"a\tb", "a\\tb", "a\tb", "\"a\\tb\""},
      {"a,b", "a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""},
      {"line1\nline2", "line1\\nline2", "\"line1\nline2\"", "\"line1\\nline2\""},
      {"cr\rlf", "cr\\rlf", "\"cr\rlf\"", "\"cr\\rlf\""},
      {"back\\slash", "back\\\\slash", "back\\slash", "\"back\\\\slash\""},
      {std::string("nul\0x", 5), "nul\0x", "nul\0x", "\"nul\\u0000x\""},
      {"\x01\x1f", "\x01\x1f", "\x01\x1f", "\"\\u0001\\u001f\""},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 kept
      {"caf\xe9", "caf\xe9", "caf\xe9", "\"caf\xc3\xa9\""},  // code-page byte as Latin-1
      {"\xc3", "\xc3", "\xc3", "\"\xc3\x83\""},              // cut sequence
      {"\xed\xa0\x80", "\xed\xa0\x80", "\xed\xa0\x80",
       "\"\xc3\xad\xc2\xa0\xc2\x80\""},  // surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The expectations above that hold a NUL byte are built with its length.
    const std::string tsv = c.value.find('\0') != std::string::npos ? c.value : std::string(c.tsv);
    const std::string csv = c.value.find('\0') != std::string::npos ? c.value : std::string(c.csv);
    EXPECT_EQ(EscapeTsvValue(c.value), tsv);
    EXPECT_EQ(QuoteCsvValue(c.value), csv);
    // JSON keeps well-formed UTF-8. A stray code-page byte, a cut sequence or an encoded surrogate
    // is read byte by byte as Latin-1 and re-encoded, while TSV and CSV pass such bytes through
    // unchanged.
    EXPECT_EQ(QuoteJsonString(c.value), c.json);
  }
}

// The table escapes values as TSV does and pads every column except the last to its widest value
// plus two blanks. Column 2 is four wide because of x\ty, so a,b gets three blanks.
TEST(ResultFormatterTest, FormatsWholeResults) {
  const ResultSet result = Rows({{"1", "a,b", ""}, {"22", "x\ty", "q\""}});
  const struct {
    OutputFormat format;
    const char* text;
  } cases[] = {
      {OutputFormat::kTsv, "1\ta,b\t\n22\tx\\ty\tq\"\n"},
      {OutputFormat::kCsv, "1,\"a,b\",\r\n22,x\ty,\"q\"\"\"\r\n"},
      {OutputFormat::kJson, "[\n  [\"1\", \"a,b\", \"\"],\n  [\"22\", \"x\\ty\", \"q\\\"\"]\n]\n"},
      {OutputFormat::kTable, "1   a,b   \n22  x\\ty  q\"\n(2 rows)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    EXPECT_EQ(FormatResult(result, c.format), c.text);
  }
}

TEST(ResultFormatterTest, FormatsEmptyResultsAndLoneEmptyValues) {
  const ResultSet empty;
  // With no rows, TSV and CSV print nothing, while JSON still prints an empty array and the table
  // still prints its count.
  EXPECT_EQ(FormatResult(empty, OutputFormat::kTsv), "");
  EXPECT_EQ(FormatResult(empty, OutputFormat::kCsv), "");
  EXPECT_EQ(FormatResult(empty, OutputFormat::kJson), "[]\n");
  EXPECT_EQ(FormatResult(empty, OutputFormat::kTable), "(0 rows)\n");

  // A row holding one empty value must not vanish as a blank CSV line.
  const ResultSet lone = Rows({{""}, {"x"}});
  // CSV quotes the lone empty value so that its row stays visible, and the table uses the singular
  // "row" for a count of one.
  EXPECT_EQ(FormatResult(lone, OutputFormat::kCsv), "\"\"\r\nx\r\n");
  EXPECT_EQ(FormatResult(lone, OutputFormat::kJson), "[\n  [\"\"],\n  [\"x\"]\n]\n");
  EXPECT_EQ(FormatResult(Rows({{"only"}}), OutputFormat::kTable), "only\n(1 row)\n");
}

TEST(ResultFormatterTest, TableAlignsByCharactersNotBytes) {
  // "é" is two bytes but one column on a UTF-8 terminal.
  const ResultSet result = Rows({{"caf\xc3\xa9", "1"}, {"ab", "2"}});
  // café counts as four characters, so the column is six wide and ab gets four blanks; counting
  // bytes would give it five.
  EXPECT_EQ(FormatResult(result, OutputFormat::kTable), "caf\xc3\xa9  1\nab    2\n(2 rows)\n");
}

TEST(ResultFormatterTest, ParsesFormatNames) {
  EXPECT_EQ(ParseOutputFormat("table"), OutputFormat::kTable);
  EXPECT_EQ(ParseOutputFormat("tsv"), OutputFormat::kTsv);
  EXPECT_EQ(ParseOutputFormat("csv"), OutputFormat::kCsv);
  EXPECT_EQ(ParseOutputFormat("json"), OutputFormat::kJson);
  // Names match exactly, with no case folding and no trimming, and the empty name is refused.
  for (const char* bad : {"", "TSV", "xml", "tsv "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseOutputFormat(bad).has_value());
  }
}

}  // namespace
}  // namespace gravix
