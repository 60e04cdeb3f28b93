#include "tools/labdb/createcommand.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/base64.h"
#include "common/bfcipher.h"
#include "common/digest.h"
#include "common/serversettings.h"
#include "platform/posix/uniquefd.h"
#include "tools/labdb/labsample.h"

namespace gravix::labdb {

namespace fs = std::filesystem;

namespace {

constexpr long long kMaxRows = 10'000'000;

// Column order matters: record requests stream a row's columns in this order.
constexpr const char* kSchema = R"sql(
CREATE TABLE lan_tbl (lanid INTEGER PRIMARY KEY, lan1 TEXT, lan2 TEXT, lan3 TEXT, lan4 TEXT);
CREATE TABLE xp_tbl (xpid INTEGER PRIMARY KEY, experimentid TEXT NOT NULL UNIQUE, title TEXT,
                     status TEXT, summary TEXT, operator TEXT, startdate TEXT);
CREATE TABLE xpmeasure_tbl (xpmeasureid INTEGER PRIMARY KEY, experimentid TEXT NOT NULL,
                            deviceid TEXT, primaryorsecondary TEXT, well TEXT, wellmeasure TEXT);
CREATE INDEX xpmeasure_experimentid ON xpmeasure_tbl (experimentid);
CREATE TABLE xpstatus_tbl (experimentid TEXT PRIMARY KEY, status TEXT);
CREATE TABLE xppw_tbl (experimentid TEXT PRIMARY KEY, password TEXT);
)sql";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DbCloser>;

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, "SQL failed");
}

// One prepared insert, reused for every row.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      Fail(db, "cannot prepare insert");
  }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;
  ~Insert() { sqlite3_finalize(stmt_); }

  Insert& Int(int index, long long value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Insert& Text(int index, const std::string& value) {
    Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Insert& Null(int index) {
    Check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  void Run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) Fail(db_, "insert failed");
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, "cannot bind value");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Encrypts many values under one passphrase; the keyed tables are built once.
class ValueSealer {
 public:
  explicit ValueSealer(std::string_view passphrase)
      : context_(InitEncryptBF(GenerateDigestKey(passphrase))) {}
  std::string Seal(std::string_view plain) const {
    return EncodeBase64(BFEncryptStream(plain, context_, true));
  }

 private:
  TBFContext context_;
};

void WriteLan(sqlite3* db, const CreateOptions& o) {
  if (o.emptyLan) return;
  Insert lan(db, "INSERT INTO lan_tbl (lanid, lan1, lan2, lan3, lan4) VALUES (1, ?, ?, ?, NULL)");
  const std::string stored = o.noLanPassword || o.password.empty()
                                 ? std::string("(NULL)")
                                 : ValueSealer(kSettingsPassphrase).Seal(o.password);
  lan.Text(1, o.port).Text(2, stored).Text(3, o.debug ? "1" : "0").Run();
}

void WriteExperiments(sqlite3* db, const CreateOptions& o) {
  Insert xp(db,
            "INSERT INTO xp_tbl (xpid, experimentid, title, status, summary, operator, startdate) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
  Insert status(db, "INSERT INTO xpstatus_tbl (experimentid, status) VALUES (?, ?)");
  Insert password(db, "INSERT INTO xppw_tbl (experimentid, password) VALUES (?, ?)");
  const ValueSealer sealer(JoinExperimentPassphrase());
  for (long long i = 1; i <= o.experiments; ++i) {
    const std::string id = ExperimentId(i);
    xp.Int(1, i).Text(2, id).Text(3, ExperimentTitle(i)).Text(4, ExperimentStatus(i));
    if (ExperimentHasSummary(i)) {
      xp.Text(5, ExperimentSummary(i));
    } else {
      xp.Null(5);
    }
    xp.Text(6, ExperimentOperator(i)).Text(7, ExperimentStartDate(i)).Run();
    status.Text(1, id).Text(2, ExperimentStatus(i)).Run();
    password.Text(1, id).Text(2, sealer.Seal(ExperimentPassword(id))).Run();
  }
}

void WriteMeasurements(sqlite3* db, const CreateOptions& o) {
  Insert m(
      db,
      "INSERT INTO xpmeasure_tbl (xpmeasureid, experimentid, deviceid, primaryorsecondary, well, "
      "wellmeasure) VALUES (?, ?, ?, ?, ?, ?)");
  const ValueSealer sealer(o.measurePassphrase);
  for (long long j = 1; j <= o.measurements; ++j) {
    const long long k = MeasurementIndex(j, o.experiments);
    m.Int(1, j)
        .Text(2, ExperimentId(MeasurementExperiment(j, o.experiments)))
        .Text(3, MeasurementDevice(k))
        .Text(4, MeasurementSide(k))
        .Text(5, MeasurementWell(k))
        .Text(6, sealer.Seal(MeasurementValue(j)))
        .Run();
  }
}

std::string CreateHelp(const std::vector<OptionSpec>& options) {
  return "Usage: gravix-labdb create FOLDER [options]\n"
         "\n"
         "Writes FOLDER/Vennor.sqb, a lab database with the tables lan_tbl, xp_tbl,\n"
         "xpmeasure_tbl, xpstatus_tbl and xppw_tbl and a sample that depends only on the\n"
         "options (same options, same contents). FOLDER is made when missing. An existing\n"
         "database is left alone (exit 1) unless --force is given. The new files are\n"
         "written completely under temporary names in FOLDER before they replace the old\n"
         "ones, so a failure (exit 1, with the path and the reason) leaves the old\n"
         "database and Sterova.exe as they were. In a folder with the setgid bit (the\n"
         "shared lab folder) the database gets the folder's group and mode 0660; elsewhere\n"
         "the umask applies. On success it prints the database made and the server\n"
         "password (\"server password: ravenbox\").\n"
         "\n"
         "Options:\n" +
         FormatOptions(options) +
         "\n"
         "Contents, for experiment i = 1..E and measurement j = 1..M:\n"
         "  lan_tbl        one row: lanid 1, lan1 the port as given, lan2 the password\n"
         "                 encrypted under the settings passphrase (\"(NULL)\" when empty\n"
         "                 or with --no-lan-password), lan3 \"1\" with --debug else \"0\",\n"
         "                 lan4 NULL; no row at all with --empty-lan.\n"
         "  xp_tbl         columns xpid, experimentid, title, status, summary, operator,\n"
         "                 startdate. xpid i; experimentid \"XP\" and i in at least four\n"
         "                 digits (XP0001, XP0002, ...); title \"Assay i\"; status \"done\"\n"
         "                 when i mod 3 = 1, \"running\" when i mod 3 = 2, \"planned\" when\n"
         "                 i mod 3 = 0; summary \"Plate assay of XP0001: operator's notes\"\n"
         "                 (with the row's id), NULL for experiment 2; operator \"O'Brien\",\n"
         "                 \"Lindqvist\", \"Okafor\", \"Duarte\" in turn from i = 1;\n"
         "                 startdate \"2026-MM-DD\", MM = ((i-1) div 28) mod 12 + 1,\n"
         "                 DD = (i-1) mod 28 + 1.\n"
         "  xpstatus_tbl   columns experimentid, status: one row per experiment, status\n"
         "                 as in xp_tbl.\n"
         "  xppw_tbl       columns experimentid, password: one row per experiment; the\n"
         "                 password \"Experiment XP0001 password, keep it safe\" (with the\n"
         "                 row's id) encrypted under the experiment passphrase.\n"
         "  xpmeasure_tbl  columns xpmeasureid, experimentid, deviceid,\n"
         "                 primaryorsecondary, well, wellmeasure. Measurement j belongs to\n"
         "                 experiment ((j-1) mod E) + 1 as its number k = (j-1) div E\n"
         "                 (from 0); xpmeasureid j; deviceid \"DEV\" and (k div 2) mod 3 + 1\n"
         "                 (DEV1, DEV1, DEV2, DEV2, DEV3, DEV3, DEV1, ...); primaryorsecondary\n"
         "                 \"P\" for even k, \"S\" for odd k; well row letter \"A\" +\n"
         "                 (k div 12) mod 8 and column k mod 12 + 1 (A1 .. H12); wellmeasure\n"
         "                 the text v div 1000 \".\" v mod 1000 in three digits, with\n"
         "                 v = (j * 7919) mod 100000 (j = 1 gives \"7.919\"), encrypted\n"
         "                 under the measure passphrase.\n"
         "Indexes: experimentid is unique in xp_tbl, xpstatus_tbl and xppw_tbl and\n"
         "indexed in xpmeasure_tbl. Measurements need at least one experiment.\n"
         "Nothing secret but the server password is printed; read values back with\n"
         "\"gravix-labdb decrypt\".\n"
         "Beside the database: Sterova.exe, a minimal 32-bit Windows program whose version\n"
         "resource gives --lab-version as its FileVersion (replaced along with the database).\n";
}

// Removes what an earlier database at `path` may have left beside it; a stale
// journal would otherwise be rolled back into the new file.
void RemoveCompanions(const fs::path& path) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(fs::path(path.string() + suffix), ignored);
  }
}

[[noreturn]] void FailErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A file being built under a temporary name beside its place: removed, with
// any journal of it, unless it was moved into place.
class PartialFile {
 public:
  explicit PartialFile(fs::path path) : path_(std::move(path)) {
    // Left by an earlier run that was killed; never followed if a link.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
      FailErrno("cannot remove " + path_.string());
    RemoveCompanions(path_);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    RemoveCompanions(path_);
  }
  const fs::path& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  fs::path path_;
};

// Creates the empty file the new database is written into. In a folder
// with the setgid bit (the shared lab folder) the file gets the folder's
// group and mode 0660 whatever the umask, so that every member of the group
// can open it read-write; elsewhere 0644 less the umask, as SQLite would
// make it.
void CreateDatabaseFile(const fs::path& path, const struct stat& folder) {
  const bool shared = (folder.st_mode & S_ISGID) != 0;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     shared ? 0600 : 0644));
  if (fd.get() < 0) FailErrno("cannot create " + path.string());
  if (shared) {
    if (::fchown(fd.get(), static_cast<uid_t>(-1), folder.st_gid) != 0)
      FailErrno("cannot give " + path.string() + " the folder's group");
    if (::fchmod(fd.get(), 0660) != 0) FailErrno("cannot set the mode of " + path.string());
  }
  // Closed before SQLite opens it: closing a second descriptor of the file
  // later would drop SQLite's locks on it.
  if (::close(fd.release()) != 0) FailErrno("cannot create " + path.string());
}

// Flushes the file at `path` to disk.
void SyncFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) FailErrno("cannot write " + path.string());
}

enum class Moved {
  kExchanged,  // the old file is at the temporary name now
  kReplaced,   // the old file is gone (a file system that cannot exchange)
  kNew,        // there was no old file
};

// Moves the finished file `from` to `to`. When a file is at `to`, the two
// are exchanged in one step, so that the old file can still be put back.
// Never replaces a folder.
Moved MoveIntoPlace(const fs::path& from, const fs::path& to) {
  struct stat old {};
  const bool exists = ::lstat(to.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    FailErrno("cannot replace " + to.string());
  }
  if (exists) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0)
      return Moved::kExchanged;
    if (errno != EINVAL) FailErrno("cannot replace " + to.string());
  }
  if (::rename(from.c_str(), to.c_str()) != 0) FailErrno("cannot replace " + to.string());
  return exists ? Moved::kReplaced : Moved::kNew;
}

// Makes the renames in `folder` durable. Best effort: the files are in place
// already, and some file systems cannot sync a folder.
void SyncFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// What the server will take as its password, for the line printed after
// success.
std::string ServerPasswordLine(const CreateOptions& o) {
  if (o.emptyLan)
    return "server password: " + std::string(kDefaultPassword) +
           " (the server's default: lan_tbl has no row)";
  if (o.noLanPassword || o.password.empty()) return "server password: none (lan2 \"(NULL)\")";
  return "server password: " + o.password;
}

}  // namespace

std::vector<OptionSpec> CreateOptionTable(CreateOptions& o) {
  return {
      {"--port", "N", "lan1, the service's port, stored as given (default 51007)",
       [&o](const std::string& v) { o.port = v; }},
      {"--password", "TEXT", "the server password (default \"ravenbox\"); empty stores \"(NULL)\"",
       [&o](const std::string& v) { o.password = v; }},
      {"--debug", "", "lan3 = \"1\": the service writes its debug log",
       [&o](const std::string&) { o.debug = true; }},
      {"--experiments", "N", "number of experiments (default 50)",
       [&o](const std::string& v) { o.experiments = ParseCount("--experiments", v, kMaxRows); }},
      {"--measurements", "N", "number of measurements (default 500)",
       [&o](const std::string& v) { o.measurements = ParseCount("--measurements", v, kMaxRows); }},
      {"--measure-passphrase", "P",
       "passphrase of the wellmeasure values (default \"MeasureKey2026\")",
       [&o](const std::string& v) { o.measurePassphrase = v; }},
      {"--empty-lan", "", "leave lan_tbl without a row",
       [&o](const std::string&) { o.emptyLan = true; }},
      {"--no-lan-password", "", "store lan2 = \"(NULL)\": no server password",
       [&o](const std::string&) { o.noLanPassword = true; }},
      {"--force", "", "replace an existing database", [&o](const std::string&) { o.force = true; }},
      {"--lab-version", "V",
       "FileVersion of the stand-in Sterova.exe (default 1.0.0.3); \"none\": no version",
       [&o](const std::string& v) {
         o.labVersion = v == "none" ? std::nullopt : std::optional<std::string>(v);
       }},
      {"--no-lab-exe", "", "write no Sterova.exe beside the database",
       [&o](const std::string&) { o.labExe = false; }},
  };
}

void WriteLabDatabase(const std::string& path, const CreateOptions& options) {
  try {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
      if (!db) throw std::runtime_error("out of memory");
      Fail(db.get(), "cannot open");
    }
    Exec(db.get(), "BEGIN EXCLUSIVE");
    Exec(db.get(), kSchema);
    WriteLan(db.get(), options);
    WriteExperiments(db.get(), options);
    WriteMeasurements(db.get(), options);
    Exec(db.get(), "COMMIT");
    // A clean close removes the journal; the file is complete only then.
    if (sqlite3_close(db.get()) != SQLITE_OK) Fail(db.get(), "cannot close");
    db.release();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
}

int RunCreate(const std::vector<std::string>& args) {
  CreateOptions options;
  bool help = false;
  std::vector<OptionSpec> table = CreateOptionTable(options);
  table.push_back({"--help", "", "show this help", [&help](const std::string&) { help = true; }});
  const std::vector<std::string> words = ParseArguments(args, table);
  if (help) {
    std::fputs(CreateHelp(table).c_str(), stdout);
    return 0;
  }
  if (words.size() != 1 || words[0].empty()) throw UsageError("create needs exactly one FOLDER");
  if (options.measurements > 0 && options.experiments == 0)
    throw UsageError("measurements need at least one experiment");
  options.folder = words[0];

  const fs::path folder(options.folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    throw std::runtime_error("cannot make folder " + folder.string() + ": " + error.message());
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0) FailErrno("cannot read folder " + folder.string());
  const fs::path target = folder / "Vennor.sqb";
  const fs::path program = folder / "Sterova.exe";
  const bool replacing = fs::exists(fs::symlink_status(target, error));
  if (replacing && !options.force)
    throw std::runtime_error(target.string() + " exists; use --force to replace it");

  // Both files are built completely under temporary names and only then
  // renamed into place, Sterova.exe first: a failure up to the last rename
  // leaves the old files as they were, and that rename puts the new
  // database in place in one step, so the lab is never without one.
  try {
    const std::string suffix = "." + std::to_string(::getpid()) + ".partial";
    PartialFile newDatabase(folder / (".Vennor.sqb" + suffix));
    CreateDatabaseFile(newDatabase.path(), folderInfo);
    WriteLabDatabase(newDatabase.path().string(), options);
    SyncFile(newDatabase.path());
    std::optional<PartialFile> newProgram;
    if (options.labExe) {
      newProgram.emplace(folder / (".Sterova.exe" + suffix));
      WriteSterovaExe(newProgram->path().string(), options.labVersion);
    }

    // After an exchange the old program file waits at the temporary name,
    // to come back should the database's rename fail, or to be removed.
    const Moved moved = newProgram ? MoveIntoPlace(newProgram->path(), program) : Moved::kNew;
    if (newProgram && moved != Moved::kExchanged) newProgram->Keep();
    RemoveCompanions(target);
    if (::rename(newDatabase.path().c_str(), target.c_str()) != 0) {
      const int reason = errno;
      if (newProgram && moved == Moved::kExchanged) {
        ::renameat2(AT_FDCWD, newProgram->path().c_str(), AT_FDCWD, program.c_str(),
                    RENAME_EXCHANGE);
      } else if (newProgram && moved == Moved::kNew) {
        ::unlink(program.c_str());
      }
      errno = reason;
      FailErrno("cannot replace " + target.string());
    }
    newDatabase.Keep();
    SyncFolder(folder);
  } catch (const std::runtime_error& e) {
    if (!replacing) throw;
    throw std::runtime_error(std::string(e.what()) + "; " + target.string() + " is left as it was");
  }
  std::printf("Created %s: %lld experiments, %lld measurements\n%s\n", target.string().c_str(),
              options.experiments, options.measurements, ServerPasswordLine(options).c_str());
  return 0;
}

}  // namespace gravix::labdb
