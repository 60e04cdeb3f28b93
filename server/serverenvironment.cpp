/*
 * Holds the environment variables the server reads, each with a short meaning, and renders them as
 * help text wrapped at 79 columns. ServerEnvironmentHelp walks the table in order: it writes
 * "Environment:", then each name followed by its meaning in parentheses, separated by commas, with
 * a full stop after the last and a final newline.
 */
#include "server/serverenvironment.h"

#include <string_view>

#include "common/daemonconfig.h"
#include "common/servicelocations.h"
#include "platform/host/journalstream.h"
#include "platform/service/servicenotify.h"
#include "server/debuglog.h"
#include "server/serverlimits.h"

namespace gravix {

namespace {

constexpr ServerEnvironmentVariable kServerEnvironment[] = {
    {kRegistryFileVariable, "registry file"},
    {kEventLogFileVariable, "event log file, else the journal, or syslog without one"},
    {kServiceFolderVariable, "service manager folder"},
    {kLogsFolderVariable,
     "folder of GravixDebug.txt and NetException.txt, else the program's folder"},
    {kDaemonConfigVariable, "settings file, else /etc/gravix/gravix.conf"},
    {kNotifySocketVariable, "the service manager's notification socket"},
    {kJournalStreamVariable, "the journal's stream, when standard error is connected to it"},
    {kServerLimitsVariable, "shorter limits against hostile clients, for tests"},
};

}  // namespace

std::span<const ServerEnvironmentVariable> ServerEnvironment() { return kServerEnvironment; }

std::string ServerEnvironmentHelp() {
  constexpr std::size_t kWidth = 79;
  std::string text;
  std::size_t line_start = 0;
  // Appends one word, breaking the line before it when it would pass kWidth.
  const auto add_word = [&](std::string_view word) {
    // The first word of a line gets no blank before it, so a word longer than kWidth still stands
    // alone on an over-long line.
    if (text.size() > line_start) {
      // The length the line would reach with a blank and this word: a 75-character line and a
      // 4-letter word give 80, over 79, so the word starts a new line.
      if (text.size() - line_start + 1 + word.size() > kWidth) {
        text += '\n';
        line_start = text.size();
      } else {
        text += ' ';
      }
    }
    text += word;
  };
  const auto add_words = [&](std::string_view words) {
    while (!words.empty()) {
      const std::size_t blank = words.find(' ');
      add_word(words.substr(0, blank));
      // With no blank left, this was the last word and the loop ends.
      words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
    }
  };
  add_word("Environment:");
  const std::span<const ServerEnvironmentVariable> variables = ServerEnvironment();
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const ServerEnvironmentVariable& variable = variables[i];
    add_word(variable.name);
    // Each meaning is split at blanks, so it wraps with the rest of the text.
    add_words(std::string("(") + variable.meaning + (i + 1 < variables.size() ? ")," : ")."));
  }
  return text + '\n';
}

}  // namespace gravix
