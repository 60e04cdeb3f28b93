// Where this service's manager is, as the platform's service layer takes it.
#pragma once

#include "common/servicelocations.h"
#include "platform/service/servicemanager.h"

namespace gravix {

// $GRAVIX_SCM_ROOT, else systemd or /var/lib/gravix/scm (see
// common/servicelocations.h).
inline ServiceDatabaseSite GravixServiceSite() {
  return ServiceDatabaseSite(kServiceFolderVariable, kDefaultServiceFolder,
                             kServiceManagerLockFile);
}

}  // namespace gravix
