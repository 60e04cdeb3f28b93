// TGravix::ServiceAfterInstall against real service manager folders: the
// description is written, and every way it can fail leaves its event.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/service/servicemanager.h"
#include "server/gravix.h"
#include "tests/support/filetext.h"
#include "tests/support/scopedenv.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

using gravix::test::ReadFile;

using test::ScopedEnv;

// Uses the name "Gravix", which is the one the check at the end of the test opens.
ServiceConfig Registration() {
  ServiceConfig config;
  config.name = "Gravix";
  config.displayName = "Vexalin C Network Server";
  config.startType = SERVICE_AUTO_START;
  config.binaryPath = "/opt/gravix/gravixsrv";
  return config;
}

TEST(ServiceAfterInstallTest, WritesTheDescriptionOrTheReasonItCannot) {
  struct Case {
    const char* what;
    // Prepares the folder; returns what must stay alive during the call.
    std::function<std::shared_ptr<void>(const std::string& root)> prepare;
    // The single event that ServiceAfterInstall must add; no other new entries are allowed.
    std::string event;  // empty: none expected
    bool descriptionWritten;
  };
  const Case cases[] = {
      {"installed",
       [](const std::string& root) -> std::shared_ptr<void> {
         auto manager = ServiceManager::Open(SC_MANAGER_ALL_ACCESS, root);
         EXPECT_NE(manager->CreateService(Registration(), SERVICE_ALL_ACCESS), nullptr);
         return nullptr;
       },
       "", true},
      {"manager cannot be opened",
       [](const std::string& root) -> std::shared_ptr<void> {
         // A file at the root path means the service manager folder cannot be opened.
         std::ofstream(root) << "a file where the folder should be";
         return nullptr;
       },
       "ERROR Gravix: Error OpenSCManager", false},
      {"database locked",
       [](const std::string& root) -> std::shared_ptr<void> {
         auto manager = ServiceManager::Open(SC_MANAGER_ALL_ACCESS, root);
         EXPECT_NE(manager->CreateService(Registration(), SERVICE_ALL_ACCESS), nullptr);
         // The lock is returned so that it stays held through ServiceAfterInstall.
         // shared_ptr<void> still destroys it as a ServiceDatabaseLock when it is reset.
         return std::shared_ptr<ServiceDatabaseLock>(manager->Lock());
       },
       "ERROR Gravix: Error Service Configuration could not be changed", false},
      {"not installed", [](const std::string&) -> std::shared_ptr<void> { return nullptr; },
       "ERROR Gravix: Error OpenService", false},
      {"record cannot be rewritten",
       [](const std::string& root) -> std::shared_ptr<void> {
         auto manager = ServiceManager::Open(SC_MANAGER_ALL_ACCESS, root);
         EXPECT_NE(manager->CreateService(Registration(), SERVICE_ALL_ACCESS), nullptr);
         // A folder in the rewrite file's place makes the rewrite fail.
         EXPECT_EQ(mkdir((root + "/gravix.service.new").c_str(), 0755), 0);
         return nullptr;
       },
       "ERROR Gravix: Error updating description", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string root = dir.path() + "/scm";
    const std::string events = dir.path() + "/events.log";
    // Both variables are set before prepare and before the module is built, so both use this
    // case's folders.
    ScopedEnv scm("GRAVIX_SCM_ROOT", root);
    ScopedEnv log("GRAVIX_EVENT_LOG", events);
    std::shared_ptr<void> keep = c.prepare(root);
    // No database beside the program folder: creation writes its own event
    // first, which is not what this test looks at.
    TGravix module(dir.path() + "/");
    // Entries already in the log, including the one written when the module is created, are
    // counted and erased, so only those from ServiceAfterInstall are compared.
    const std::size_t before = test::EventEntries(ReadFile(events)).size();
    module.ServiceAfterInstall();
    std::vector<std::string> entries = test::EventEntries(ReadFile(events));
    entries.erase(entries.begin(), entries.begin() + static_cast<long>(before));
    EXPECT_EQ(entries,
              c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    // Releases any lock before the configuration is read back.
    keep.reset();
    // In the cases where the manager or the service cannot be opened, no description is checked.
    if (auto manager = ServiceManager::Open(GENERIC_READ, root)) {
      if (auto service = manager->OpenService("Gravix", SERVICE_QUERY_CONFIG)) {
        EXPECT_EQ(service->QueryConfig()->description,
                  c.descriptionWritten ? kServiceDescription : "");
      }
    }
  }
}

}  // namespace
}  // namespace gravix
