// File version information: the "FileVersion" text of a program file.
//
// Two kinds of file are understood:
//  - Windows program files (PE, 32 or 64 bit): the "FileVersion" string of
//    the first language and code-page block (the first string table of
//    "StringFileInfo") in the version resource (type 16; the first name and
//    the first language under it).
//  - ELF executables: the note of owner "Gravix", type 1, that our own
//    programs carry (platform/posix/versionmarker.h), found in any note section.
//
// The parsers work on bytes only and check every offset against the input,
// so any input yields a text or EVersionInfoError, never a read outside it.
// Everything here is safe to call from any thread; a VersionInfo object is
// not shared between threads.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/posix/versionmarker.h"

namespace gravix {

// The version our own programs carry.
inline constexpr char kGravixFileVersion[] = GRAVIX_FILE_VERSION;

// Raised when a file has no readable version information: it cannot be read,
// is neither a PE nor an ELF file, is truncated or malformed, or lacks the
// version resource, its first string table, the "FileVersion" string, or
// (ELF) the version note.
class EVersionInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pure. The FileVersion text of a PE file image. The UTF-16 text is returned
// as UTF-8, up to its terminating NUL. Throws EVersionInfoError.
std::string ReadPeFileVersion(std::span<const std::uint8_t> file);

// Pure. The version text of an ELF file image's version note, up to its NUL.
// Throws EVersionInfoError.
std::string ReadElfFileVersion(std::span<const std::uint8_t> file);

// Pure. Chooses the parser by the file's magic bytes ("MZ" or "\x7fELF").
// Throws EVersionInfoError.
std::string ReadFileVersionFromBytes(std::span<const std::uint8_t> file);

// Reads the whole file at `path` and returns its version text. Throws
// EVersionInfoError, also when `path` is not a regular file or cannot be read.
std::string ReadFileVersion(const std::string& path);

// The version-information component: names a file and reads its version on
// request, afresh each time.
class VersionInfo {
 public:
  void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }
  const std::string& FileName() const { return fileName_; }

  // ReadFileVersion(FileName()); throws EVersionInfoError.
  std::string FileVersion() const { return ReadFileVersion(fileName_); }

 private:
  std::string fileName_;
};

}  // namespace gravix
