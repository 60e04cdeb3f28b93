// The configuration tool reads the version resource of the laboratory
// application's program file, a file it did not write. Any bytes must give
// a version text or the reader's own error, never a read outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/host/versioninfo.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "versioninfo_fuzzer: %s\n", what);
  std::abort();
}

void CheckText(const std::string& text, size_t inputSize) {
  if (text.find('\0') != std::string::npos) Fail("version text holds a NUL");
  // UTF-16 becomes at most three UTF-8 bytes per two input bytes.
  if (text.size() > inputSize / 2 * 3) Fail("version text longer than the file can hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const std::uint8_t> file(data, size);
  try {
    CheckText(gravix::ReadFileVersionFromBytes(file), size);
  } catch (const gravix::EVersionInfoError&) {
  }
  // Each parser on its own, whatever the magic bytes say.
  try {
    CheckText(gravix::ReadPeFileVersion(file), size);
  } catch (const gravix::EVersionInfoError&) {
  }
  try {
    CheckText(gravix::ReadElfFileVersion(file), size);
  } catch (const gravix::EVersionInfoError&) {
  }
  return 0;
}
