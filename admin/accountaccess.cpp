#include "admin/accountaccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gravix {
namespace {

std::optional<Account> FromEntry(const passwd& entry) {
  Account account{entry.pw_name, entry.pw_uid, entry.pw_gid, {}};
  int count = 32;
  for (;;) {
    account.groups.resize(static_cast<std::size_t>(count));
    int found = count;
    if (::getgrouplist(entry.pw_name, entry.pw_gid, account.groups.data(), &found) >= 0) {
      account.groups.resize(static_cast<std::size_t>(found));
      return account;
    }
    if (found <= count) return std::nullopt;
    count = found;
  }
}

std::optional<Account> LookUp(const char* name, uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  const int error = name != nullptr
                        ? ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &result)
                        : ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
  if (error != 0 || result == nullptr) return std::nullopt;
  return FromEntry(entry);
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
    return entry.pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* result = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
    return entry.gr_name;
  return std::to_string(gid);
}

}  // namespace

std::optional<Account> LookUpAccount(const std::string& name) { return LookUp(name.c_str(), 0); }

Account CurrentAccount() {
  const uid_t uid = ::geteuid();
  if (std::optional<Account> account = LookUp(nullptr, uid)) return *account;
  return Account{std::to_string(uid), uid, ::getegid(), {::getegid()}};
}

std::optional<std::string> WriteAccessFault(const std::string& path, const Account& account) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
    return path + " is on a read-only file system";
  const std::string who = "user " + account.name;
  if (account.uid == ::geteuid()) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return std::nullopt;
    return path + " is not writable by " + who + ": " + std::strerror(errno);
  }
  if (account.uid == 0) return std::nullopt;
  bool writable = false;
  if (st.st_uid == account.uid) {
    writable = (st.st_mode & S_IWUSR) != 0;
  } else if (std::find(account.groups.begin(), account.groups.end(), st.st_gid) !=
             account.groups.end()) {
    writable = (st.st_mode & S_IWGRP) != 0;
  } else {
    writable = (st.st_mode & S_IWOTH) != 0;
  }
  if (writable) return std::nullopt;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return path + " is not writable by " + who + " (mode " + mode + ", owner " + UserName(st.st_uid) +
         ", group " + GroupName(st.st_gid) + ")";
}

}  // namespace gravix
