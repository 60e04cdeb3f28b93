// Where the configuration tool finds the files it ships with, where it finds
// the service program, and where it writes its exception log. A tool copied into a folder of its
// own keeps everything beside it; an installed tool, whose folder it may not write, reads its
// documents from the system's shared data folder and logs in the user's state folder. Any thread.
#pragma once

#include <string>

namespace gravix {

// The shared data folder of an installed tool, with its trailing "/".
inline constexpr char kSharedDataFolder[] = "/usr/share/gravix/";
// The folder of the installed service program, with its trailing "/": the
// packages put the tool in /usr/bin but the service in /usr/sbin.
inline constexpr char kSystemProgramFolder[] = "/usr/sbin/";

// `programFolder` + `name` when that file exists, else `sharedFolder` +
// `name` when that one does; when neither exists, the path beside the
// program (so that a message names the first place looked at).
std::string FindToolFile(const std::string& name, const std::string& programFolder,
                         const std::string& sharedFolder = kSharedDataFolder);

// The help document "Gravixcfg.html" and the licence "EULA.DOC" of the
// running tool, found by FindToolFile.
std::string HelpFilePath();
std::string LicenceFilePath();

// The service program "gravixsrv": beside the tool in `programFolder` when
// it is there, else in `systemFolder`, by FindToolFile's rule (the path
// beside the tool when neither exists).
std::string ServerProgramPath(const std::string& programFolder,
                              const std::string& systemFolder = kSystemProgramFolder);

// The folder, with its trailing "/", for the tool's log files:
// `programFolder` when this process may write there, else
// $XDG_STATE_HOME/gravix/ ($XDG_STATE_HOME only when it is an absolute
// path; ~/.local/state/gravix/ otherwise), created as needed. Never
// throws: a folder that cannot be created is returned all the same, and
// writing the log there then fails as the log's own failures do.
std::string ToolLogFolder(const std::string& programFolder);

}  // namespace gravix
