// Reading a whole file in tests. Safe from any thread.
#pragma once

#include <string>

namespace gravix::test {

// The bytes of the file at `path`, unchanged; empty when it cannot be read
// (a test that needs the file to exist checks that itself).
std::string ReadFile(const std::string& path);

}  // namespace gravix::test
