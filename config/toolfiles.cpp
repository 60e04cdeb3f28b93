/*
 * Resolves the paths of the files that ship with the tool and of the service program. FindToolFile
 * tries the program's folder first and a shared folder second. ToolLogFolder prefers the program's
 * folder and falls back to a per-user state folder under the home folder that HomeFolder finds.
 */
#include "config/toolfiles.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/posix/programfolder.h"

namespace gravix {
namespace {

bool IsFile(const std::string& path) {
  std::error_code error;
  // With the error_code overload, an unreadable or missing path counts as "not a file" instead of
  // throwing.
  return std::filesystem::is_regular_file(path, error);
}

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder() {
  // $HOME counts only when it is absolute; otherwise the password entry is used, and "/" when both
  // fail.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

}  // namespace

std::string FindToolFile(const std::string& name, const std::string& programFolder,
                         const std::string& sharedFolder) {
  const std::string beside = programFolder + name;
  if (IsFile(beside)) return beside;
  const std::string shared = sharedFolder + name;
  // For example, with neither file present, "EULA.DOC" gives programFolder + "EULA.DOC".
  return IsFile(shared) ? shared : beside;
}

std::string HelpFilePath() { return FindToolFile("Gravixcfg.html", ProgramFolder()); }

std::string LicenceFilePath() { return FindToolFile("EULA.DOC", ProgramFolder()); }

std::string ServerProgramPath(const std::string& programFolder, const std::string& systemFolder) {
  return FindToolFile("gravixsrv", programFolder, systemFolder);
}

std::string ToolLogFolder(const std::string& programFolder) {
  // access checks write permission for the real user and group ids.
  if (access(programFolder.c_str(), W_OK) == 0) return programFolder;
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path folder = state != nullptr && state[0] == '/'
                                     ? std::filesystem::path(state)
                                     : std::filesystem::path(HomeFolder()) / ".local" / "state";
  folder /= "gravix";
  std::error_code error;
  // A failure is ignored here; the path is returned regardless.
  std::filesystem::create_directories(folder, error);
  std::string text = folder.string();
  // Keeps the trailing "/", so callers can append a file name directly.
  if (text.back() != '/') text += '/';
  return text;
}

}  // namespace gravix
