// Renders result rows as text for people and for other programs. Pure
// functions, safe from any thread.
//
//   table  columns aligned with two blanks between them; tabs, line breaks
//          and backslashes inside values are shown as \t, \n, \r and \\ so
//          that every row stays on one line; a closing "(N rows)" line.
//   tsv    values separated by a tab, rows ended by LF; tab, LF, CR and
//          backslash inside values escaped as \t, \n, \r and \\.
//   csv    RFC 4180: rows ended by CR LF; a value holding a comma, a double
//          quote, CR or LF is enclosed in double quotes, its quotes doubled;
//          a row of one empty value is written "" so that it is not blank.
//   json   an array of rows, each an array of strings. Bytes that are not
//          valid UTF-8 are taken as Latin-1 characters, so the output is
//          always valid JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"

namespace gravix {

enum class OutputFormat { kTable, kTsv, kCsv, kJson };

// Parses "table", "tsv", "csv" or "json"; nullopt for anything else.
std::optional<OutputFormat> ParseOutputFormat(std::string_view name);

// The whole result in the given format, ready to be written to stdout.
std::string FormatResult(const ResultSet& result, OutputFormat format);

// One value in each format's quoting (no separators added).
std::string EscapeTsvValue(std::string_view value);
std::string QuoteCsvValue(std::string_view value);
std::string QuoteJsonString(std::string_view value);

}  // namespace gravix
