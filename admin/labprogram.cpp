#include "admin/labprogram.h"

#include <filesystem>

#include "platform/host/versioninfo.h"

namespace gravix {

std::string LabApplicationPath(const std::string& databasePath) {
  const auto slash = databasePath.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : databasePath.substr(0, slash + 1);
  return folder + kLabProgramName;
}

bool IsRejectedLabVersion(std::string_view fileVersion) {
  return fileVersion == "1.0.0.0" || fileVersion == "1.0.0.1" || fileVersion == "1.0.0.2";
}

LabProgramCheck CheckLabProgram(const std::string& databasePath) {
  LabProgramCheck check;
  check.path = LabApplicationPath(databasePath);
  if (!std::filesystem::exists(check.path)) {
    check.verdict = LabProgramVerdict::kMissing;
    return check;
  }
  VersionInfo info;
  info.SetFileName(check.path);
  check.version = info.FileVersion();
  check.verdict = IsRejectedLabVersion(check.version) ? LabProgramVerdict::kRejected
                                                      : LabProgramVerdict::kAccepted;
  return check;
}

}  // namespace gravix
