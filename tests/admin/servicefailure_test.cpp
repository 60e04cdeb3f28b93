// The reason shown beneath a failed start or stop: the event log entry it
// quotes, the manager's words, and what the folder backend adds for a real
// gravixsrv that cannot start.
#include "admin/servicefailure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "admin/servicesite.h"
#include "platform/service/servicecontrol.h"
#include "platform/service/servicemanager.h"
#include "tests/support/installedservice.h"

namespace gravix {
namespace {

// A line matches when the source, followed by a colon, is the word after the level. The same text
// later in the message, as in the gravixsrv line, does not match, and neither does a longer source
// name such as Gravixcfg. The last matching line is returned without its line feed. Text with no
// match gives an empty string.
TEST(ServiceFailureTest, LastEventEntryOfTheSource) {
  const std::string a = "2026-01-02 03:04:05 ERROR Gravix: Could not bind to socket.";
  const std::string b = "2026-01-02 03:04:06 WARNING Gravix: Gravix: database read-only";
  const std::string other = "2026-01-02 03:04:07 ERROR gravixsrv: Gravix: not ours";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty file", "", ""},
      {"one entry", a + "\n", a},
      {"last of several", a + "\n" + b + "\n", b},
      {"without the last line feed", a + "\n" + b, b},
      {"another source after it", a + "\n" + other + "\n", a},
      {"only other sources", other + "\n", ""},
      {"blank lines and a short one", a + "\n\nshort\n\n", a},
      {"source as a prefix of another", "2026-01-02 03:04:05 ERROR Gravixcfg: x\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastEventEntry(c.text, "Gravix"), c.expected);
  }
}

// Known manager errors get their own words; any other code falls back to "error" followed by the
// number.
TEST(ServiceFailureTest, ManagerWordsForTheRunTimeErrors) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {ERROR_FILE_NOT_FOUND, "the service's program was not found"},
      {ERROR_SERVICE_REQUEST_TIMEOUT,
       "the service ended or stopped making progress before it reported running"},
      {ERROR_SERVICE_NOT_ACTIVE, "the service is not running"},
      {ERROR_SERVICE_DOES_NOT_EXIST, "the service is not installed"},
      {4242, "error 4242"},
  };
  for (const auto& [error, words] : cases) EXPECT_EQ(ServiceFailureWords(error), words) << error;
}

TEST(ServiceFailureTest, FolderBackendGivesExitStatusAndLastEvent) {
  test::InstalledService service(61999);
  ASSERT_EQ(ActiveServiceBackend(GravixServiceSite()), ServiceBackendKind::kFolder);
  // Without its program the service cannot start.
  std::filesystem::remove(service.binary());
  // Cleared first, so the code read after StartService belongs to this failed start.
  SetLastServiceError(ERROR_SUCCESS);
  auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ);
  ASSERT_NE(manager, nullptr);
  auto handle = manager->OpenService("Gravix", SERVICE_START | SERVICE_QUERY_STATUS);
  ASSERT_NE(handle, nullptr);
  ASSERT_FALSE(StartService(*handle));
  const std::uint32_t error = LastServiceError();
  // An entry of the service's own, as it writes them, after others.
  {
    // Appended after the failed start, with another source's line last, so the reason must skip
    // that line to find the service's own entry.
    std::FILE* log = std::fopen((service.folder() + "/events.log").c_str(), "a");
    ASSERT_NE(log, nullptr);
    std::fputs(
        "2026-01-02 03:04:05 ERROR Gravix: Could not bind to socket. Port may already be "
        "in use!\n2026-01-02 03:04:06 ERROR other: unrelated\n",
        log);
    std::fclose(log);
  }
  // The reason is three lines in a fixed order: the manager's words for the error, the exit status
  // the folder backend records, and the last event of the source.
  EXPECT_EQ(ServiceFailureReason("Gravix", error),
            "The service manager: the service's program was not found\n"
            "Exit status: 1\n"
            "Last event: 2026-01-02 03:04:05 ERROR Gravix: Could not bind to socket. Port may "
            "already be in use!");
}

}  // namespace
}  // namespace gravix
