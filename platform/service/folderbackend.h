// The folder backend of the service manager: registrations and status
// records as files in one folder (the format is described in
// platform/service/servicemanager.h), and services started as detached
// processes of the caller. Threading: as ServiceBackend; separate objects,
// in one process or several, may work on one folder at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service/servicebackend.h"

namespace gravix {

class FolderBackend : public ServiceBackend {
 public:
  // Opens the database in `folder` (trailing '/' dropped). When `changes`
  // (the caller asks for rights that change the database) the folder is
  // created when missing and needs write access; otherwise it needs read
  // access when it exists (a missing folder is a database without
  // services). Null with ERROR_INVALID_PARAMETER (empty folder),
  // ERROR_ACCESS_DENIED or ERROR_GEN_FAILURE.
  static std::shared_ptr<FolderBackend> Open(std::string folder, bool changes);

  // REQUIRES: `folder` is not empty and has no trailing '/'.
  explicit FolderBackend(std::string folder);

  const std::string& folder() const { return folder_; }

  std::string LockPath() const override;
  bool OpenService(std::string_view name, std::uint32_t access, std::string& storedName) override;
  // The registration is linked into place, so of two installers of one name
  // only one succeeds.
  bool CreateService(const ServiceConfig& config, std::string& unitFile) override;
  std::optional<ServiceConfig> QueryConfig(std::string_view name) override;
  bool SetDescription(std::string_view name, std::string_view description) override;
  bool Delete(std::string_view name) override;
  // `checkPoint` is not used: the service reports its own.
  std::optional<ServiceStatus> QueryStatus(std::string_view name,
                                           std::uint32_t& checkPoint) override;
  // Spawns the registered binary under the database lock (see StartService).
  bool Start(std::string_view name, std::uint32_t& checkPoint) override;
  // SIGTERM to the recorded process while it is still the one that wrote
  // the record (see ControlService).
  bool Stop(std::string_view name, ServiceStatus& status, std::uint32_t& checkPoint) override;
  std::string InstalledMessage(std::string_view name, const std::string& unitFile) const override;

 private:
  const std::string folder_;
};

}  // namespace gravix
