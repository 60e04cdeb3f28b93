// Lab databases for tests, made by the real gravix-labdb from the build's bin
// folder (the folder of the running test program). Not shared between
// threads; separate calls may run at once in separate folders.
#pragma once

#include <string>
#include <vector>

namespace gravix::test {

struct LabDbResult {
  int exitCode = -1;  // the exit code, or 128 + signal number
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs gravix-labdb with `args` (no shell involved: every argument reaches
// the program byte for byte) and collects its output. Throws
// std::runtime_error when the program cannot be started.
LabDbResult RunLabDb(const std::vector<std::string>& args);

// Runs "gravix-labdb create FOLDER extraArgs..." and returns the path of the
// new database, FOLDER + "/Vennor.sqb". A non-zero exit fails the current
// test (with the tool's messages), like ADD_FAILURE.
std::string MakeLabDatabase(const std::string& folder, std::vector<std::string> extraArgs = {});

// The plain password of experiment `id` in the lab database file `path`: its
// xppw_tbl text decrypted under the experiments' passphrase, read apart from
// the server. Throws std::runtime_error when the experiment has no password.
std::string ExperimentPassword(const std::string& path, const std::string& id);

}  // namespace gravix::test
