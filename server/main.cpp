// gravixsrv: the Gravix network server.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/asciicase.h"
#include "platform/posix/versionmarker.h"
#include "platform/service/serviceapp.h"
#include "server/gravix.h"
#include "server/serverenvironment.h"
#include "server/serverlimits.h"
#include "server/servicesite.h"
#include "server/serviceunit.h"

// Runs the service application with the server limits read from the environment. Everything after
// the limits only fills in the service's identity and help text.
int main(int argc, char** argv) {
  TGravixOptions options;
  try {
    // The limits are read before anything else. A bad variable ends the program with status 1 and
    // a message on stderr, before any service manager step or install runs.
    options.limits = gravix::ServerLimitsFromEnvironment();
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "gravixsrv: %s\n", e.what());
    return 1;
  }

  gravix::ServiceIdentity identity;
  identity.name = gravix::kServiceName;
  identity.displayName = gravix::kServiceDisplayName;
  identity.description = std::string("Gravix, the ") + gravix::kServiceDisplayName +
                         ": gives the laboratory workstations access to the experiment database.";
  identity.startType = gravix::SERVICE_AUTO_START;
  identity.version = GRAVIX_FILE_VERSION;
  identity.unitTemplate = gravix::kServiceUnitText;
  identity.sysusers = gravix::kServiceSysusersText;
  // The help names which service manager is used and how --install and --uninstall act on it. The
  // server's own environment variables follow it.
  identity.environmentHelp =
      std::string(
          "Service manager: with GRAVIX_SCM_ROOT set, the service folder it names;\n"
          "otherwise systemd when it runs the machine (/run/systemd/system exists), where\n"
          "--install enables the unit ") +
      gravix::AsciiLowerCase(std::string(gravix::kServiceName) + ".service") +
      " (the packaged one when it runs this\n"
      "program, else one written to /etc/systemd/system) and --uninstall disables it;\n"
      "otherwise the service folder /var/lib/gravix/scm.\n" +
      gravix::ServerEnvironmentHelp();

  gravix::ServiceApplication application(identity, gravix::GravixServiceSite(),
                                         gravix::kEventLogFileVariable);
  // The program name is dropped from the arguments. The factory captures `options` by reference,
  // which stays valid because `options` lives in main until Run returns. Each call builds a new
  // TGravix with an empty string and these options.
  return application.Run(std::vector<std::string>(argv + 1, argv + argc),
                         [&options] { return std::make_unique<TGravix>(std::string(), options); });
}
