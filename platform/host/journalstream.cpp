/*
 * Compares the DEVICE:INODE pair in JOURNAL_STREAM with the device and inode that standard error's
 * descriptor is open on. StandardErrorIsJournal reads the variable and runs fstat afresh on each
 * call, then JournalStreamNames parses the pair and compares.
 */
#include "platform/host/journalstream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace gravix {
namespace {

// The decimal number that is all of `text`; nothing on a sign, a blank, an
// overflow or an empty text.
bool ParseDecimal(std::string_view text, unsigned long long& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // from_chars on an unsigned type takes no sign or blank and reports overflow; stop == end
  // rejects trailing text such as 12x.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

}  // namespace

bool JournalStreamNames(std::string_view value, dev_t device, ino_t inode) {
  // A second colon falls into the inode part and fails there, as in 8:1:2.
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long namedDevice = 0;
  unsigned long long namedInode = 0;
  if (!ParseDecimal(value.substr(0, colon), namedDevice) ||
      !ParseDecimal(value.substr(colon + 1), namedInode)) {
    return false;
  }
  return namedDevice == static_cast<unsigned long long>(device) &&
         namedInode == static_cast<unsigned long long>(inode);
}

bool StandardErrorIsJournal() {
  const char* value = std::getenv(kJournalStreamVariable);
  if (value == nullptr) return false;
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return false;
  return JournalStreamNames(value, status.st_dev, status.st_ino);
}

}  // namespace gravix
