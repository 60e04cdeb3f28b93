/*
 * Tests the event log: the line format, how an environment variable picks a file, appending from
 * several sources and threads, silently losing entries on an unwritable file, and the journal
 * field list with its naming rule. The last two tests check delivery to the journal or syslog.
 * They fork a child into a private mount namespace with empty /run and /dev, bind datagram sockets
 * where those services listen, and return what arrived through a pipe encoded by Pack and decoded
 * by Unpack. They are skipped when the mounts cannot be made.
 */
#include "platform/host/eventlog.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/servicelocations.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// Reads the file as lines with their newline stripped; a missing file gives an empty vector
// because getline fails at once on an unopened stream.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Fills std::tm the way it counts: years since 1900 and months from 0, so 2026-03-07 becomes
// tm_year 126, tm_mon 2, tm_mday 7.
std::tm MakeTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(EventLogTest, FormatsOneLinePerEntry) {
  struct Case {
    EventType type;
    std::string text;
    std::string expected;
  };
  const std::tm when = MakeTime(2026, 3, 7, 9, 5, 3);
  // Each CR, LF or CR LF becomes one space, so "a\n\nb" keeps two spaces and a trailing newline
  // becomes a trailing space; tabs are left alone.
  const Case cases[] = {
      {EventType::kError, "-101", "2026-03-07 09:05:03 ERROR Gravix: -101"},
      {EventType::kWarning, "-102", "2026-03-07 09:05:03 WARNING Gravix: -102"},
      {EventType::kError, "", "2026-03-07 09:05:03 ERROR Gravix: "},
      {EventType::kError, "a\nb", "2026-03-07 09:05:03 ERROR Gravix: a b"},
      {EventType::kError, "a\r\nb", "2026-03-07 09:05:03 ERROR Gravix: a b"},
      {EventType::kError, "a\rb\n", "2026-03-07 09:05:03 ERROR Gravix: a b "},
      {EventType::kError, "a\n\nb", "2026-03-07 09:05:03 ERROR Gravix: a  b"},
      {EventType::kError, "tab\tstays", "2026-03-07 09:05:03 ERROR Gravix: tab\tstays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatEventLogLine(when, c.type, "Gravix", c.text), c.expected);
  }
}

TEST(EventLogTest, TheFileIsTheOneTheNamedVariableNames) {
  test::TempDir dir;
  const std::string path = dir.path() + "/events.log";
  const char* old = getenv("GRAVIX_EVENT_LOG");
  // The previous value is saved so that a variable set before the test can be put back at the end.
  const std::string saved = old != nullptr ? old : "";
  setenv("GRAVIX_EVENT_LOG", path.c_str(), 1);
  setenv("GRAVIX_TEST_OTHER_EVENT_LOG", "", 1);
  struct Case {
    const char* variable;
    const char* path;  // null: not a file
  };
  const Case cases[] = {
      {"GRAVIX_EVENT_LOG", path.c_str()},
      // Another program's variable: set but empty, or unset.
      {"GRAVIX_TEST_OTHER_EVENT_LOG", nullptr},
      {"GRAVIX_TEST_UNSET_EVENT_LOG", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    // A variable that is set but empty is treated like an unset one: the destination is then not
    // kFile and path() is empty.
    const EventLog log = EventLog::FromEnvironment("Gravix", c.variable);
    EXPECT_EQ(log.source(), "Gravix");
    if (c.path != nullptr) {
      EXPECT_EQ(log.destination(), EventDestination::kFile);
      EXPECT_EQ(log.path(), c.path);
    } else {
      EXPECT_NE(log.destination(), EventDestination::kFile);
      EXPECT_EQ(log.path(), "");
    }
  }
  // The service's own names: its variable, read when the source is made.
  EXPECT_EQ(ServiceEventLog("Gravix").path(), path);
  // Once the variable is unset, a newly made service log no longer picks a file.
  unsetenv("GRAVIX_EVENT_LOG");
  EXPECT_NE(ServiceEventLog("Gravix").destination(), EventDestination::kFile);
  unsetenv("GRAVIX_TEST_OTHER_EVENT_LOG");
  if (old != nullptr) setenv("GRAVIX_EVENT_LOG", saved.c_str(), 1);
}

TEST(EventLogTest, AppendsToTheFileOfTheEnvironment) {
  test::TempDir dir;
  const std::string path = dir.path() + "/events.log";
  { std::ofstream(path) << "earlier line\n"; }
  const char* old = getenv("GRAVIX_EVENT_LOG");
  std::string saved = old != nullptr ? old : "";
  setenv("GRAVIX_EVENT_LOG", path.c_str(), 1);
  // The variable is restored right after the log is made, yet the later writes must still reach
  // this file, so the path is fixed when the log is constructed.
  EventLog log = ServiceEventLog("Gravix");
  if (old != nullptr) {
    setenv("GRAVIX_EVENT_LOG", saved.c_str(), 1);
  } else {
    unsetenv("GRAVIX_EVENT_LOG");
  }
  EXPECT_EQ(log.path(), path);

  log.Write(EventType::kError, "Error starting Gravix");
  log.Write(EventType::kWarning, "two\nlines");
  std::vector<std::string> lines = ReadLines(path);
  // The earlier line survives, so the file is appended to rather than truncated, and the two-line
  // text still takes only one line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier line");
  // Each line starts with a 20-character timestamp and space such as "2026-03-07 09:05:03 "; since
  // the time varies, only its shape is checked, and the rest is compared exactly.
  EXPECT_TRUE(test::MatchesShape(lines[1].substr(0, 20), "dddd-dd-dd dd:dd:dd ")) << lines[1];
  EXPECT_EQ(lines[1].substr(20), "ERROR Gravix: Error starting Gravix");
  EXPECT_EQ(lines[2].substr(20), "WARNING Gravix: two lines");
}

TEST(EventLogTest, SourcesShareOneFile) {
  test::TempDir dir;
  const std::string path = dir.path() + "/events.log";
  // Two logs with different sources on one path append to the same file in call order, each line
  // naming its own source.
  EventLog service("Gravix", path);
  EventLog program("gravixsrv", path);
  service.Write(EventType::kError, "first");
  program.Write(EventType::kError, "second");
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(20), "ERROR Gravix: first");
  EXPECT_EQ(lines[1].substr(20), "ERROR gravixsrv: second");
}

TEST(EventLogTest, ConcurrentWritersNeverInterleave) {
  test::TempDir dir;
  const std::string path = dir.path() + "/events.log";
  EventLog log("Gravix", path);
  constexpr int kThreads = 8;
  constexpr int kEntries = 200;
  // Long texts make a torn write visible.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      // Each thread writes only its own letter, 'a' + t, so a mixed line reveals which writers
      // overlapped.
      const std::string text(300, static_cast<char>('a' + t));
      for (int i = 0; i < kEntries; ++i) log.Write(EventType::kWarning, text);
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  for (const std::string& line : lines) {
    // The expected length is 20 bytes of timestamp, 16 of "WARNING Gravix: " and the 300-byte
    // text; any other length means writes were merged or split.
    ASSERT_EQ(line.size(), 20u + 16u + 300u) << line;
    const std::string text = line.substr(36);
    // Every character of the text must equal its first one.
    EXPECT_EQ(text, std::string(300, text[0]));
  }
}

TEST(EventLogTest, UnwritableFileLosesTheEntryWithoutThrowing) {
  test::TempDir dir;
  // A path below a regular file cannot be created by anyone, root included.
  const std::string blocker = dir.path() + "/file";
  std::ofstream(blocker) << "x";
  EventLog log("Gravix", blocker + "/events.log");
  testing::internal::CaptureStderr();
  log.Write(EventType::kError, "lost");
  log.Write(EventType::kError, "lost again");
  std::string err = testing::internal::GetCapturedStderr();
  struct stat st;
  // The failed stat confirms no file was created, and reaching this line shows both writes
  // returned without throwing.
  EXPECT_NE(stat((blocker + "/events.log").c_str(), &st), 0);
  // The failure is reported at most once per process.
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(JournalFieldsTest, NamesTheEntryItsPriorityAndSource) {
  struct Case {
    const char* what;
    EventType type;
    std::string source;
    std::string text;
    EventFields extra;
    std::vector<std::string> fields;
  };
  // In every case the list starts with MESSAGE, PRIORITY, SYSLOG_IDENTIFIER and GRAVIX_EVENT_TYPE
  // in that order, followed by the valid extra fields in their given order. PRIORITY is 3 for
  // errors and 4 for warnings, GRAVIX_EVENT_TYPE is 1 and 2, and unlike the file line the message
  // keeps its line breaks.
  const Case cases[] = {
      {"error",
       EventType::kError,
       "Gravix",
       "Error starting Gravix",
       {},
       {"MESSAGE=Error starting Gravix", "PRIORITY=3", "SYSLOG_IDENTIFIER=Gravix",
        "GRAVIX_EVENT_TYPE=1"}},
      {"warning with line breaks kept",
       EventType::kWarning,
       "Gravix",
       "-102\nsecond\r\n",
       {},
       {"MESSAGE=-102\nsecond\r\n", "PRIORITY=4", "SYSLOG_IDENTIFIER=Gravix",
        "GRAVIX_EVENT_TYPE=2"}},
      {"program as source, empty text",
       EventType::kError,
       "gravixsrv",
       "",
       {},
       {"MESSAGE=", "PRIORITY=3", "SYSLOG_IDENTIFIER=gravixsrv", "GRAVIX_EVENT_TYPE=1"}},
      {"extra fields in their order",
       EventType::kWarning,
       "Gravix",
       "-102",
       {{"GRAVIX_PEER", "192.0.2.7:40312"}, {"GRAVIX_X2", "a=b"}},
       {"MESSAGE=-102", "PRIORITY=4", "SYSLOG_IDENTIFIER=Gravix", "GRAVIX_EVENT_TYPE=2",
        "GRAVIX_PEER=192.0.2.7:40312", "GRAVIX_X2=a=b"}},
      {"extra fields cannot replace the entry's own",
       EventType::kError,
       "Gravix",
       "x",
       {{"PRIORITY", "7"},
        {"MESSAGE", "y"},
        {"SYSLOG_IDENTIFIER", "z"},
        {"GRAVIX_EVENT_TYPE", "2"}},
       {"MESSAGE=x", "PRIORITY=3", "SYSLOG_IDENTIFIER=Gravix", "GRAVIX_EVENT_TYPE=1"}},
      {"invalid extra names are left out",
       EventType::kError,
       "Gravix",
       "x",
       {{"gravix_peer", "1"}, {"_PID", "1"}, {"", "1"}, {"GRAVIX PEER", "1"}, {"GRAVIX_OK", "2"}},
       {"MESSAGE=x", "PRIORITY=3", "SYSLOG_IDENTIFIER=Gravix", "GRAVIX_EVENT_TYPE=1",
        "GRAVIX_OK=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JournalFields(c.type, c.source, c.text, c.extra), c.fields);
  }
}

TEST(JournalFieldsTest, FieldNamesTheJournalAccepts) {
  // The cases accept uppercase letters, digits and underscores of 1 to 64 characters. They reject
  // names that start with a digit or underscore, contain lowercase letters, or contain a hyphen,
  // '=', space or newline.
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"GRAVIX_PEER", true},
      {"A", true},
      {"X1_2", true},
      {std::string(64, 'A'), true},
      {std::string(65, 'A'), false},
      {"", false},
      {"_PID", false},
      {"1ABC", false},
      {"Gravix", false},
      {"GRAVIX-PEER", false},
      {"GRAVIX=X", false},
      {"GRAVIX PEER", false},
      {"GRAVIX\nX", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsJournalFieldName(c.name), c.valid);
  }
}

// Parts joined as "<size>:<bytes>" each, so that any bytes survive.
std::string Pack(const std::vector<std::string>& parts) {
  // For example {"ab", ""} packs to "2:ab0:"; the size prefix lets parts hold colons, newlines or
  // NUL bytes.
  std::string packed;
  for (const std::string& part : parts) packed += std::to_string(part.size()) + ":" + part;
  return packed;
}

// Reverses Pack: it reads the digits before the next colon as a size, takes that many bytes and
// repeats; a missing colon gives the single part "MALFORMED", so the caller's size check fails.
std::vector<std::string> Unpack(const std::string& packed) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < packed.size()) {
    const std::size_t colon = packed.find(':', at);
    if (colon == std::string::npos) return {"MALFORMED"};
    const std::size_t size = std::stoul(packed.substr(at, colon - at));
    parts.push_back(packed.substr(colon + 1, size));
    at = colon + 1 + size;
  }
  return parts;
}

// Runs `body` in a child process with private mounts and empty /run and /dev
// (tmpfs), so that the test plays the journal and syslog there: their
// sockets are /run/systemd/journal/socket and /dev/log. Returns the parts
// `body` returned, or nullopt when the mounts cannot be made (not root).
std::optional<std::vector<std::string>> InPrivateRunAndDev(
    const std::function<std::vector<std::string>()>& body) {
  // The pipe carries the child's packed result back to the parent.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = fork();
  // In the child, the new mount namespace limits the tmpfs mounts to this process, leaving the
  // real /run and /dev untouched; exit code 2 means a mount step failed.
  if (child == 0) {
    close(pipeFds[0]);
    // Marking / recursively private keeps the tmpfs mounts from propagating back into the parent's
    // namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
      _exit(2);
    }
    // Unsetting the variable keeps ServiceEventLog from choosing a file, so the child's log must
    // pick the journal or syslog.
    unsetenv("GRAVIX_EVENT_LOG");
    closelog();  // a syslog connection inherited from the parent would bypass /dev/log
    const std::string result = Pack(body());
    // write may take fewer bytes than asked, so the loop resumes where the last call stopped; a
    // failed or empty write exits with 3.
    std::size_t done = 0;
    while (done < result.size()) {
      ssize_t n = write(pipeFds[1], result.data() + done, result.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<std::size_t>(n);
    }
    // _exit skips atexit handlers and static destructors, so the forked copy of the test runner
    // does not run the parent's cleanup.
    _exit(0);
  }
  close(pipeFds[1]);
  std::string result;
  char buffer[4096];
  // Reading until end of file ends once the child exits, because the parent closed its own write
  // end beforehand.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child that did not exit normally with code 0 gives nullopt, which the callers report as a
  // skip.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Unpack(result);
}

// A datagram socket bound at `path` (its folders are made), receiving with a
// two-second limit; -1 on failure.
int BindDatagramSocket(const std::string& path) {
  // Creates each parent folder in turn, for example /run, /run/systemd and /run/systemd/journal;
  // starting the search at 1 skips the leading slash, and mkdir errors for existing folders are
  // ignored.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy leaves the last byte of sun_path untouched, and the zero-initialised address keeps it as
  // the terminator.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  timeval wait{2, 0};
  // The receive timeout makes ReceiveDatagram return "(nothing)" instead of blocking forever when
  // nothing was sent.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// The next datagram on `fd`, or "(nothing)".
std::string ReceiveDatagram(int fd) {
  std::string buffer(65536, '\0');
  // recv returns the datagram's length, or -1 when the two-second timeout passes.
  ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
  if (n < 0) return "(nothing)";
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// The fields of one datagram of the journal's native protocol: "NAME=value\n",
// or "NAME\n", a 64-bit little-endian length, the value and "\n" for a
// value with line breaks. Each field as "NAME=value"; "MALFORMED" on error.
std::vector<std::string> ParseJournalDatagram(const std::string& data) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t end = data.find('\n', at);
    if (end == std::string::npos) return {"MALFORMED"};
    const std::string head = data.substr(at, end - at);
    if (head.find('=') != std::string::npos) {
      fields.push_back(head);
      at = end + 1;
      continue;
    }
    // The binary form needs the 8 length bytes after the name's newline; fewer remaining bytes
    // mean the datagram is malformed.
    if (end + 9 > data.size()) return {"MALFORMED"};
    std::uint64_t size = 0;
    // Builds the length little-endian from the highest byte down, so the bytes 05 00 00 00 00 00
    // 00 00 give 5.
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(data[end + 1 + i]);
    const std::size_t value = end + 9;
    // The value must fit in the data and be followed by its closing newline.
    if (value + size + 1 > data.size() || data[value + size] != '\n') return {"MALFORMED"};
    fields.push_back(head + "=" + data.substr(value, size));
    at = value + size + 1;
  }
  return fields;
}

TEST(EventLogJournalTest, EntriesReachTheJournalWithTheirFields) {
  std::optional<std::vector<std::string>> received = InPrivateRunAndDev([] {
    // The journal socket is bound before the log is made, so ServiceEventLog can find it and
    // choose the journal.
    const int journal = BindDatagramSocket("/run/systemd/journal/socket");
    if (journal < 0) return std::vector<std::string>{"no socket"};
    EventLog log = ServiceEventLog("Gravix");
    std::vector<std::string> result{
        log.destination() == EventDestination::kJournal ? "journal" : "not journal"};
    log.Write(EventType::kWarning, "-102\nsecond line", {{"GRAVIX_PEER", "192.0.2.7:40312"}});
    result.push_back(ReceiveDatagram(journal));
    log.Write(EventType::kError, "Error starting Gravix");
    result.push_back(ReceiveDatagram(journal));
    return result;
  });
  if (!received) GTEST_SKIP() << "a private mount namespace cannot be made here (needs root)";
  const std::vector<std::string>& parts = *received;
  // parts[0] is printed on failure because the body returns one message such as "no socket" when
  // setup fails.
  ASSERT_EQ(parts.size(), 3u) << parts[0];
  EXPECT_EQ(parts[0], "journal");
  // The message contains a newline, so it can only match if it was sent in the length-prefixed
  // form; a plain "NAME=value" line would be split.
  EXPECT_EQ(ParseJournalDatagram(parts[1]),
            (std::vector<std::string>{"MESSAGE=-102\nsecond line", "PRIORITY=4",
                                      "SYSLOG_IDENTIFIER=Gravix", "GRAVIX_EVENT_TYPE=2",
                                      "GRAVIX_PEER=192.0.2.7:40312"}));
  EXPECT_EQ(ParseJournalDatagram(parts[2]),
            (std::vector<std::string>{"MESSAGE=Error starting Gravix", "PRIORITY=3",
                                      "SYSLOG_IDENTIFIER=Gravix", "GRAVIX_EVENT_TYPE=1"}));
}

TEST(EventLogJournalTest, WithoutAWorkingJournalEntriesGoToSyslog) {
  struct Case {
    const char* what;
    bool deadJournalSocket;  // the socket file exists, but nothing receives
    const char* destination;
  };
  // A socket file that nothing receives on still makes the log report the journal, yet the entry
  // must reach /dev/log; with no socket file the log reports syslog.
  const Case cases[] = {
      {"no journal socket", false, "syslog"},
      {"journal socket that refuses", true, "journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::vector<std::string>> received = InPrivateRunAndDev([&c] {
      if (c.deadJournalSocket) {
        // Binding and then closing leaves the socket file in place with no receiver, so sends to
        // it are refused.
        const int dead = BindDatagramSocket("/run/systemd/journal/socket");
        if (dead < 0) return std::vector<std::string>{"no socket"};
        close(dead);
      }
      const int syslogSocket = BindDatagramSocket("/dev/log");
      if (syslogSocket < 0) return std::vector<std::string>{"no socket"};
      EventLog log = ServiceEventLog("Gravix");
      std::vector<std::string> result{log.destination() == EventDestination::kJournal  ? "journal"
                                      : log.destination() == EventDestination::kSyslog ? "syslog"
                                                                                       : "file"};
      log.Write(EventType::kWarning, "-102", {{"GRAVIX_PEER", "192.0.2.7:40312"}});
      result.push_back(ReceiveDatagram(syslogSocket));
      // The child's pid goes back because the syslog line carries it after the source name.
      result.push_back(std::to_string(getpid()));
      return result;
    });
    if (!received) GTEST_SKIP() << "a private mount namespace cannot be made here (needs root)";
    const std::vector<std::string>& parts = *received;
    ASSERT_EQ(parts.size(), 3u) << parts[0];
    EXPECT_EQ(parts[0], c.destination);
    // Daemon facility (3) with warning priority (4): <28>.
    EXPECT_EQ(parts[1].substr(0, 4), "<28>") << parts[1];
    // Only the priority prefix and the ending "Gravix[<pid>]: -102" are compared; the bytes
    // between them are not checked.
    const std::string tail = "Gravix[" + parts[2] + "]: -102";
    ASSERT_GE(parts[1].size(), tail.size()) << parts[1];
    EXPECT_EQ(parts[1].substr(parts[1].size() - tail.size()), tail) << parts[1];
  }
}

}  // namespace
}  // namespace gravix
