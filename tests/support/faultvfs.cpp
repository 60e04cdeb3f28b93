/*
 * Registers an sqlite3_vfs whose functions forward to the VFS that was the default at
 * construction. SQLite allocates szOsFile bytes for each file. Here that is a FaultFile header
 * followed by the real VFS's file object, so every forwarding function finds the real file just
 * past the header. Open opens the real file in place and gives the file a method table of its own
 * that points at the wrappers here. Write and Sync on main database files ask the owner first.
 * While its switch is on, they return an I/O error without calling the real method, and the owner
 * counts each one.
 */
#include "tests/support/faultvfs.h"

#include <cstring>
#include <stdexcept>

namespace gravix::test {

namespace {

// The file object SQLite allocates for us: our header, then the real VFS's
// file object right behind it.
struct FaultFile {
  // Must stay first, so that the sqlite3_file pointer SQLite passes can be cast to FaultFile.
  sqlite3_file base;
  // Set in Open from the VFS's pAppData.
  FaultVfs* owner;
  // True only for files opened with SQLITE_OPEN_MAIN_DB; journals, WAL and temporary files are
  // never failed.
  bool mainDb;
  // Kept per file because its version and its optional members follow the real file's method
  // table.
  sqlite3_io_methods methods;  // the real methods' version, our functions
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* Of(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->real(); }
FaultVfs* Owner(sqlite3_vfs* vfs) { return static_cast<FaultVfs*>(vfs->pAppData); }
sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return Owner(vfs)->real(); }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  // mainDb is tested first, so a write to any other file neither fails nor adds to the fault
  // count.
  if (Of(f)->mainDb && Of(f)->owner->ShouldFailWrite()) return SQLITE_IOERR_WRITE;
  return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  if (Of(f)->mainDb && Of(f)->owner->ShouldFailSync()) return SQLITE_IOERR_FSYNC;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), off, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  FaultFile* ff = Of(file);
  ff->owner = Owner(vfs);
  ff->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  sqlite3_file* real = ff->real();
  // Zeroed so that pMethods stays null unless the real open sets it; the check below depends on
  // that.
  std::memset(real, 0, static_cast<size_t>(RealVfs(vfs)->szOsFile));
  int rc = RealVfs(vfs)->xOpen(RealVfs(vfs), name, real, flags, outFlags);
  // When the real open leaves no methods, ours must be null too. Otherwise SQLite would call
  // Close, which forwards through a null table.
  if (real->pMethods == nullptr) {
    // SQLite calls no close on a file whose methods are null.
    file->pMethods = nullptr;
    return rc;
  }
  const sqlite3_io_methods* m = real->pMethods;
  sqlite3_io_methods& own = ff->methods;
  // Starts from all null members, so anything the version does not cover stays null.
  own = sqlite3_io_methods{};
  // The real table's version is copied so SQLite asks only for members the real file can serve. A
  // null real member below maps to null, never to a wrapper that would call through null.
  own.iVersion = m->iVersion;
  own.xClose = Close;
  own.xRead = Read;
  own.xWrite = Write;
  own.xTruncate = Truncate;
  own.xSync = Sync;
  own.xFileSize = FileSize;
  own.xLock = Lock;
  own.xUnlock = Unlock;
  own.xCheckReservedLock = CheckReservedLock;
  own.xFileControl = FileControl;
  own.xSectorSize = SectorSize;
  own.xDeviceCharacteristics = DeviceCharacteristics;
  if (m->iVersion >= 2) {
    own.xShmMap = m->xShmMap ? ShmMap : nullptr;
    own.xShmLock = m->xShmLock ? ShmLock : nullptr;
    own.xShmBarrier = m->xShmBarrier ? ShmBarrier : nullptr;
    own.xShmUnmap = m->xShmUnmap ? ShmUnmap : nullptr;
  }
  if (m->iVersion >= 3) {
    own.xFetch = m->xFetch ? Fetch : nullptr;
    own.xUnfetch = m->xUnfetch ? Unfetch : nullptr;
  }
  // The wrappers are installed whenever the real file has methods, whatever rc says, so SQLite's
  // later close reaches the real file.
  file->pMethods = &own;
  return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return RealVfs(vfs)->xDelete(RealVfs(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return RealVfs(vfs)->xFullPathname(RealVfs(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xDlOpen(RealVfs(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int n, char* out) { RealVfs(vfs)->xDlError(RealVfs(vfs), n, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return RealVfs(vfs)->xDlSym(RealVfs(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { RealVfs(vfs)->xDlClose(RealVfs(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int n, char* out) {
  return RealVfs(vfs)->xRandomness(RealVfs(vfs), n, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) { return RealVfs(vfs)->xSleep(RealVfs(vfs), micros); }
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return RealVfs(vfs)->xCurrentTime(RealVfs(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
  // The real VFS may have no xGetLastError; 0 is returned then.
  return RealVfs(vfs)->xGetLastError ? RealVfs(vfs)->xGetLastError(RealVfs(vfs), n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return RealVfs(vfs)->xCurrentTimeInt64(RealVfs(vfs), out);
}

}  // namespace

// sqlite3_vfs_find(nullptr) gives the current default, which every forwarding call then uses.
FaultVfs::FaultVfs(bool makeDefault) : real_(sqlite3_vfs_find(nullptr)), madeDefault_(makeDefault) {
  if (real_ == nullptr) throw std::runtime_error("SQLite has no default VFS");
  vfs_ = sqlite3_vfs{};
  // Version 2 at most: the system-call hooks of version 3 are not forwarded.
  vfs_.iVersion = real_->iVersion >= 2 ? 2 : 1;
  // Each file gets the header plus the real size: with a real szOsFile of N, SQLite allocates
  // sizeof(FaultFile) + N bytes.
  vfs_.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_->szOsFile;
  vfs_.mxPathname = real_->mxPathname;
  vfs_.zName = kName;
  // The forwarders reach this object through pAppData, so it must stay at one address; copying is
  // deleted.
  vfs_.pAppData = this;
  vfs_.xOpen = Open;
  vfs_.xDelete = Delete;
  vfs_.xAccess = Access;
  vfs_.xFullPathname = FullPathname;
  vfs_.xDlOpen = DlOpen;
  vfs_.xDlError = DlError;
  vfs_.xDlSym = DlSym;
  vfs_.xDlClose = DlClose;
  vfs_.xRandomness = Randomness;
  vfs_.xSleep = Sleep;
  vfs_.xCurrentTime = CurrentTime;
  vfs_.xGetLastError = GetLastError;
  if (vfs_.iVersion >= 2) vfs_.xCurrentTimeInt64 = CurrentTimeInt64;
  int rc = sqlite3_vfs_register(&vfs_, makeDefault ? 1 : 0);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot register the fault VFS");
}

FaultVfs::~FaultVfs() {
  // The wrapped VFS is registered as default again before this one is unregistered, so the default
  // ends up back on it.
  if (madeDefault_) sqlite3_vfs_register(real_, 1);
  sqlite3_vfs_unregister(&vfs_);
}

}  // namespace gravix::test
