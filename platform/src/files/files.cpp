// Files, directories and volumes of the stand-in, over POSIX.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "security/privileges.h"
#include "hid/simhid.h"
#include "win32/kobject.h"
#include "zqplatform/fileapi.h"
#include "zqsim/files.h"

using namespace zqk;

namespace {

// Implements a Windows-style file API on POSIX calls, with simulated volumes and faults placed in
// front of the real disk. A wide name is converted to UTF-8 and normalised to an absolute path,
// and an open file lives in a registered KFile that later calls look up by handle. Synchronous
// transfers run in the caller under the file's position lock; overlapped ones pass through a
// per-file queue and worker thread that report back through the OVERLAPPED. Both routes end in the
// same WriteAt and ReadAt. g_simLock guards the simulation settings, g_ioLock the queues and their
// counters.
constexpr uint64_t kSectorSize = 4096;

// ---------------------------------------------------------------------------
// Paths

std::string Utf8(LPCWSTR s) {
  std::string out;
  if (!s || !*s) return out;
  // The length -1 makes the count include the terminator: "ab" gives n = 3, the second call fills
  // three bytes, and pop_back leaves two. A null, empty or unconvertible name comes back as an
  // empty string, which OpenFile rejects.
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(n);
  WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], n, nullptr, nullptr);
  out.pop_back();
  return out;
}

// Inverse of Utf8, using the same measure, fill and drop-the-terminator steps. Input that cannot
// be converted yields an empty string.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  if (s.empty()) return out;
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return out;
  out.resize(n);
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], n);
  out.pop_back();
  return out;
}

// Both separators are accepted; POSIX gets '/'.
std::string PosixPath(std::string p) {
  for (auto& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Absolute, lexically normalised path ('.' and '..' resolved, no doubled
// separators); a trailing separator is kept when the input had one.
std::string FullPath(const std::string& in) {
  std::string p = PosixPath(in);
  // A relative name is joined to the current directory, so the result depends on the process state
  // at the time of the call. If that directory cannot be read, the path is returned with its
  // separators changed but otherwise unresolved.
  if (p.empty() || p[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) return p;
    p = std::string(cwd) + "/" + p;
  }
  bool trailing = p.size() > 1 && p.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // Splits at '/' and keeps a stack of components: "/a/./b/../c/" pushes a, pushes b, pops b,
  // pushes c and ends as "/a/c/". A ".." at the root has nothing to pop and is dropped. The work
  // is purely textual, so symbolic links are not followed.
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& part : parts) out += "/" + part;
  if (out.empty()) return "/";
  if (trailing) out += "/";
  return out;
}

// Matches whole components: "/mnt/a" covers "/mnt/a" and "/mnt/a/b" but not "/mnt/ab", because the
// character after the prefix must be a separator. A prefix that ends in '/', such as the root,
// needs no such check, and an empty prefix matches any path.
bool UnderPrefix(const std::string& path, const std::string& prefix) {
  if (prefix.empty()) return true;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

// Several errno values share one Windows code, so the mapping cannot be reversed. A quota or file
// size limit reads as a full disk, and an attempt to write to a directory or a read-only file
// system reads as access denied.
DWORD ErrnoToWin32(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// ENOENT means "file not found" when the folder exists, "path not found"
// when it does not, as Windows tells them apart.
DWORD MissingError(const std::string& path) {
  // Looks at the immediate parent alone. For "/a/b/c" it tests "/a/b"; a name directly under the
  // root, or one without a separator, needs no test because its folder is taken to exist.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  std::string dir = path.substr(0, slash);
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// Use this rather than ErrnoToWin32 when a path is at hand, since ENOENT needs the path to choose
// between the two Windows codes. MissingError calls stat, which can change errno, so the caller's
// value is passed in first.
DWORD PathError(int e, const std::string& path) {
  if (e == ENOENT) return MissingError(path);
  return ErrnoToWin32(e);
}

// ---------------------------------------------------------------------------
// Simulated volumes and faults

struct SimVolume {
  std::string root;  // normalised, without trailing '/'
  std::string fsName;
  // A negative value means no simulated limit. It is a fixed figure that writes do not reduce, so
  // it acts as a cap on the size of a single file and not as a running total for the volume.
  int64_t freeBytes;
};
// Makes writes under prefix fail with error once budget bytes have been used up. ChargeWrite
// lowers the budget as writes go by, so the entry is changing state and not just configuration.
struct WriteFault {
  std::string prefix;
  int64_t budget;
  DWORD error;
};

// Guards the volumes, the write faults and the unbuffered refusal below. The functions that touch
// them take it for a short time and release it before any transfer starts.
std::mutex g_simLock;
std::vector<SimVolume>& Volumes() {
  // Allocated once and never destroyed, so a worker thread still running while the process exits
  // finds a live vector. Callers must hold g_simLock for as long as they use the returned
  // reference.
  static auto* v = new std::vector<SimVolume>();
  return *v;
}
std::vector<WriteFault>& Faults() {
  static auto* v = new std::vector<WriteFault>();
  return *v;
}
bool g_refuseUnbuffered = false;
std::string g_refusePrefix;

// Strips trailing separators but leaves a lone "/" intact, so the root never turns into an empty
// string, which UnderPrefix would treat as matching everything.
std::string TrimSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Caller holds g_simLock.
const SimVolume* VolumeOf(const std::string& full) {
  // The longest matching root wins, so with "/mnt" and "/mnt/usb" added, "/mnt/usb/x" belongs to
  // the second. Of two entries with the same root the one added first is kept, because the
  // comparison is strict. The pointer goes into the vector and is valid only while the lock is
  // held.
  const SimVolume* best = nullptr;
  for (auto& v : Volumes())
    if (UnderPrefix(full, v.root) && (!best || v.root.size() > best->root.size())) best = &v;
  return best;
}

// Setting bit 32 folds ASCII letters to lower case, so "FAT32" and "fat" both match. The name must
// begin with the three letters, which leaves "exFAT" out and so without the 4 GiB limit.
bool IsFatName(const std::string& fs) {
  return fs.size() >= 3 && (fs[0] | 32) == 'f' && (fs[1] | 32) == 'a' && (fs[2] | 32) == 't';
}

// The most a file at this path may grow to (UINT64_MAX: no limit).
uint64_t SizeLimit(const std::string& path) {
  std::lock_guard<std::mutex> lk(g_simLock);
  const SimVolume* v = VolumeOf(path);
  uint64_t limit = UINT64_MAX;
  if (v && v->freeBytes >= 0) limit = (uint64_t)v->freeBytes;
  // A FAT file holds at most 4 GiB minus one byte. The smaller of that and the simulated free
  // space applies: 10 GiB free on "FAT32" gives 0xFFFFFFFF, while 1 GiB free stays 1 GiB.
  if (v && IsFatName(v->fsName) && limit > 0xFFFFFFFFull) limit = 0xFFFFFFFFull;
  return limit;
}

// Charges a write of n bytes against the write faults; an error when the
// write must fail.
DWORD ChargeWrite(const std::string& path, uint64_t n) {
  if (n == 0) return 0;
  std::lock_guard<std::mutex> lk(g_simLock);
  for (auto& f : Faults()) {
    if (!UnderPrefix(path, f.prefix)) continue;
    // A write that does not fit fails whole, and the budget drops to zero so that later non-empty
    // writes fail too until the faults are cleared. With a budget of 10000, a write of 8192 leaves
    // 1808, and the next write of 4096 returns the error with no bytes written.
    if (f.budget < (int64_t)n) {
      f.budget = 0;
      return f.error;
    }
    // Every matching fault is charged in the order of adding, so overlapping prefixes each count
    // the same bytes. Faults passed before one that fails keep their charge.
    f.budget -= (int64_t)n;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// File handles

struct IoRequest {
  bool write;
  void* buffer;
  DWORD bytes;
  uint64_t offset;
  OVERLAPPED* ov;
};

std::mutex g_ioLock;
// One condition variable serves the workers of all files, the waiters for results and the test
// control. Wake-ups therefore use notify_all: a single notification could land on a thread whose
// condition has not changed.
std::condition_variable g_ioChanged;
bool g_hold = false;
// Counts overlapped requests that are queued or running. Queue raises it; the worker, CancelIo and
// the closing of a file lower it.
int g_inFlight = 0;
// Running total of overlapped requests ever queued, including those cancelled later. Nothing here
// resets it, so tests should compare differences.
int64_t g_issued = 0;

// Publishes the outcome of an overlapped request. The byte count is stored before the status, and
// the release store pairs with the acquire load in GetOverlappedResult, so whoever sees the final
// status also sees the count. Must be called without g_ioLock, which it takes itself and which is
// not recursive.
void CompleteRequest(const IoRequest& r, DWORD error, DWORD bytes) {
  r.ov->InternalHigh = bytes;
  // An error is packed under the high bits 0xE0000000, so it can be neither zero nor
  // STATUS_PENDING: error 38 becomes 0xE0000026, and GetOverlappedResult masks it back to 38.
  __atomic_store_n(&r.ov->Internal, error ? (ULONG_PTR)(0xE0000000u | error) : (ULONG_PTR)0, __ATOMIC_RELEASE);
  if (r.ov->hEvent) SetEvent(r.ov->hEvent);
  // Taking the lock before notifying closes the gap in which a waiter has tested its condition but
  // is not asleep yet; without it that wake-up could be lost.
  std::lock_guard<std::mutex> lk(g_ioLock);
  g_ioChanged.notify_all();
}

// An open file with its descriptor, its granted access and, once an overlapped request arrives, a
// worker thread of its own. The worker uses a plain pointer to the object, so the destructor has
// to end the thread before anything else goes away.
class KFile : public KObject {
 public:
  ~KFile() override {
    {
      std::unique_lock<std::mutex> lk(g_ioLock);
      stop_ = true;
      g_ioChanged.notify_all();
    }
    // The join lets a transfer already running finish and lets the worker abort the rest. The
    // descriptor is closed after it, since the number could otherwise be reused by another open
    // while the worker still writes to it.
    if (worker_.joinable()) worker_.join();
    if (fd_ >= 0) close(fd_);
  }

  int fd_ = -1;
  std::string path_;
  bool unbuffered_ = false;
  bool overlapped_ = false;
  bool writeThrough_ = false;
  bool canRead_ = false;
  bool canWrite_ = false;
  // Held across a whole synchronous transfer, seek or change of end, so that pos_ and the data
  // moved agree and parallel synchronous calls on one handle run one after another.
  std::mutex posLock_;
  int64_t pos_ = 0;

  // Background queue of an overlapped handle; guarded by g_ioLock.
  std::deque<IoRequest> queue_;
  bool stop_ = false;
  std::thread worker_;

  // For an unbuffered handle the offset, the length and the buffer address must each be a multiple
  // of 4096: offset 4096 with 8192 bytes passes, while 512 bytes fails. The rule holds whether or
  // not the descriptor was opened with O_DIRECT.
  DWORD CheckAligned(const void* buffer, uint64_t offset, uint64_t bytes) const {
    if (!unbuffered_) return 0;
    if (offset % kSectorSize || bytes % kSectorSize || (uintptr_t)buffer % kSectorSize) return ERROR_INVALID_PARAMETER;
    return 0;
  }

  // One write at offset; the error code or 0.
  DWORD WriteAt(const void* buffer, DWORD bytes, uint64_t offset, DWORD* done) {
    *done = 0;
    if (!canWrite_) return ERROR_ACCESS_DENIED;
    if (DWORD e = CheckAligned(buffer, offset, bytes)) return e;
    if (bytes == 0) return 0;
    uint64_t limit = SizeLimit(path_);
    // The size limit stops growth and not overwriting: with a limit of 1000 and a file already
    // 5000 bytes long, a write ending at 4000 passes and one ending at 6000 is refused.
    if (limit != UINT64_MAX && offset + bytes > limit) {
      struct stat st;
      if (fstat(fd_, &st) != 0 || offset + bytes > (uint64_t)st.st_size) return ERROR_DISK_FULL;
    }
    // Charged last, after the access, alignment and size checks, so that a write refused by those
    // does not use up a fault's budget.
    if (DWORD e = ChargeWrite(path_, bytes)) return e;
    const char* p = (const char*)buffer;
    uint64_t left = bytes;
    // pwrite may store less than asked, so the loop continues from where it stopped. After a
    // failure part way, done still holds the bytes that reached the file.
    while (left > 0) {
      ssize_t n = pwrite(fd_, p, left, (off_t)offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrnoToWin32(errno);
      }
      p += n;
      offset += n;
      left -= n;
      *done += (DWORD)n;
    }
    return 0;
  }

  // Reads until the request is filled or the file ends. Reaching the end is not an error here: the
  // call returns 0 with a short or zero count, and it is up to the caller to interpret that.
  DWORD ReadAt(void* buffer, DWORD bytes, uint64_t offset, DWORD* done) {
    *done = 0;
    if (!canRead_) return ERROR_ACCESS_DENIED;
    if (DWORD e = CheckAligned(buffer, offset, bytes)) return e;
    char* p = (char*)buffer;
    while (*done < bytes) {
      ssize_t n = pread(fd_, p, bytes - *done, (off_t)offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ERROR_READ_FAULT;
      }
      if (n == 0) break;
      p += n;
      offset += n;
      *done += (DWORD)n;
    }
    return 0;
  }

  void Run() {
    std::unique_lock<std::mutex> lk(g_ioLock);
    for (;;) {
      // The predicate tests stop_ first, so closing a file ends its worker even while requests are
      // on hold. A hold keeps requests from being taken from the queue but does not interrupt one
      // already taken.
      g_ioChanged.wait(lk, [&] { return stop_ || (!queue_.empty() && !g_hold); });
      if (stop_) break;
      IoRequest r = queue_.front();
      queue_.pop_front();
      // The transfer runs without the lock, so that other files, cancelling and new requests are
      // not blocked by slow I/O. The request was copied out of the queue beforehand, which puts it
      // beyond the reach of CancelIo.
      lk.unlock();
      DWORD done = 0;
      DWORD e = r.write ? WriteAt(r.buffer, r.bytes, r.offset, &done) : ReadAt(r.buffer, r.bytes, r.offset, &done);
      // An overlapped read that starts at or past the end reports an error, while one that gets at
      // least one byte succeeds with a short count.
      if (!e && !r.write && done == 0 && r.bytes > 0) e = ERROR_HANDLE_EOF;
      CompleteRequest(r, e, done);
      lk.lock();
      --g_inFlight;
      g_ioChanged.notify_all();
    }
    // Closing the handle abandons what never started.
    std::deque<IoRequest> rest;
    // The queue is emptied and the counter corrected under the lock, but the completions follow
    // after unlocking because CompleteRequest takes g_ioLock itself.
    rest.swap(queue_);
    g_inFlight -= (int)rest.size();
    lk.unlock();
    for (auto& r : rest) CompleteRequest(r, ERROR_OPERATION_ABORTED, 0);
  }

  void Queue(const IoRequest& r) {
    std::lock_guard<std::mutex> lk(g_ioLock);
    // The worker starts with the first request, so files that never queue anything cost no thread.
    // It blocks on g_ioLock until this function returns. With a single worker, requests on one
    // handle run in the order they were queued.
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    queue_.push_back(r);
    ++g_inFlight;
    ++g_issued;
    g_ioChanged.notify_all();
  }
};

// Shared ownership keeps the file alive for the duration of a call even if the handle is closed by
// another thread meanwhile. Returns null with the last error set when the handle is not a file.
std::shared_ptr<KFile> FileOf(HANDLE h) {
  auto f = LookupAs<KFile>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

HANDLE OpenFile(const std::string& rawPath, DWORD access, DWORD creation, DWORD flags) {
  if (rawPath.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = FullPath(rawPath);
  bool unbuffered = (flags & FILE_FLAG_NO_BUFFERING) != 0;
  if (unbuffered) {
    std::lock_guard<std::mutex> lk(g_simLock);
    // A simulated refusal comes before anything touches the disk, so a creating or truncating open
    // leaves the file as it was and the caller can try again without the flag.
    if (g_refuseUnbuffered && UnderPrefix(path, g_refusePrefix)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
  }
  int oflags = O_CLOEXEC;
  bool r = (access & GENERIC_READ) != 0, w = (access & GENERIC_WRITE) != 0;
  oflags |= r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  struct stat st;
  // Recorded before the open, because afterwards a file just created cannot be told from one that
  // was there already. The answer decides the last error on success.
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  switch (creation) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    // Truncating an existing file demands write access. OPEN_EXISTING needs no flag of its own,
    // since open without O_CREAT fails on an absent file.
    case TRUNCATE_EXISTING:
      if (!w) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      oflags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // O_DSYNC makes each write return after the data has been handed to the storage device, which
  // matches what write-through asks for.
  if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
  int fd = -1;
  if (unbuffered) {
    fd = open(path.c_str(), oflags | O_DIRECT, 0666);
    // A file system without direct I/O (tmpfs) still gets the alignment rules.
    if (fd < 0 && errno == EINVAL) fd = open(path.c_str(), oflags, 0666);
  } else {
    fd = open(path.c_str(), oflags, 0666);
  }
  if (fd < 0) {
    DWORD e = creation == CREATE_NEW && errno == EEXIST ? ERROR_FILE_EXISTS : PathError(errno, path);
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<KFile>();
  file->fd_ = fd;
  file->path_ = path;
  file->unbuffered_ = unbuffered;
  file->overlapped_ = (flags & FILE_FLAG_OVERLAPPED) != 0;
  file->writeThrough_ = (flags & FILE_FLAG_WRITE_THROUGH) != 0;
  file->canRead_ = r;
  file->canWrite_ = w;
  HANDLE h = Register(file);
  // A successful open also sets the last error: opening "a.bin" with OPEN_ALWAYS gives
  // ERROR_ALREADY_EXISTS if it was there and 0 if it was created. Callers depend on this to tell
  // the two apart.
  SetLastError(existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

// Lets a BOOL function set its error and return in one statement. Arguments that use errno are
// evaluated before SetLastError runs.
BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

// ---------------------------------------------------------------------------
// Directory searches

bool WildMatch(const char* p, const char* s) {
  if (!*p) return !*s;
  if (*p == '*') return WildMatch(p + 1, s) || (*s && WildMatch(p, s + 1));
  if (!*s) return false;
  char a = *p, b = *s;
  if (a >= 'A' && a <= 'Z') a += 32;
  if (b >= 'A' && b <= 'Z') b += 32;
  return (a == '?' || a == b) && WildMatch(p + 1, s + 1);
}

// State of one directory search: the open stream remembers how far it has come, so FindNextFileW
// needs just the handle. The stream is closed when the last reference goes.
class KFind : public KObject {
 public:
  ~KFind() override {
    if (dir_) closedir(dir_);
  }
  DIR* dir_ = nullptr;
  std::string folder_;
  std::string pattern_;
};

void FillFindData(const std::string& folder, const std::string& name, LPWIN32_FIND_DATAW data) {
  // Cleared first, so an entry that disappears between readdir and stat is still reported by name,
  // with zero attributes, times and size.
  memset(data, 0, sizeof(*data));
  struct stat st;
  std::string full = folder + "/" + name;
  if (stat(full.c_str(), &st) == 0) {
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    auto ft = [](const timespec& ts) {
      // FILETIME counts steps of 100 ns from 1601, POSIX from 1970. Seconds are multiplied by
      // 10,000,000, nanoseconds divided by 100, and the distance between the epochs is added: 1.5
      // s gives 15,000,000 steps plus that distance.
      uint64_t v = (uint64_t)ts.tv_sec * 10000000 + ts.tv_nsec / 100 + 116444736000000000ULL;
      return FILETIME{(DWORD)v, (DWORD)(v >> 32)};
    };
    data->ftCreationTime = ft(st.st_ctim);
    data->ftLastAccessTime = ft(st.st_atim);
    data->ftLastWriteTime = ft(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
      data->nFileSizeHigh = (DWORD)((uint64_t)st.st_size >> 32);
      data->nFileSizeLow = (DWORD)st.st_size;
    }
  }
  std::u16string w = Utf16(name);
  zq_wcslcpy(data->cFileName, w.c_str(), MAX_PATH);
}

bool NextMatch(KFind& f, LPWIN32_FIND_DATAW data) {
  // Entries come in the order readdir gives them, unsorted, and "." and ".." take part in the
  // matching like other names. The end of the stream returns false.
  while (dirent* e = readdir(f.dir_)) {
    if (WildMatch(f.pattern_.c_str(), e->d_name)) {
      FillFindData(f.folder_, e->d_name, data);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// System message texts

struct MessageText {
  DWORD code;
  const char* text;
};
// Texts carry no line end, as MessageFor appends it. SystemText searches from the top, so the
// order has no effect on the result, but a duplicated code would hide the later entry.
const MessageText kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {14, "Not enough memory resources are available to complete this operation."},
    {18, "There are no more files."},
    {21, "The device is not ready."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
};

const char* SystemText(DWORD code) {
  for (auto& m : kMessages)
    if (m.code == code) return m.text;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening, reading and writing

extern "C" HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation,
                              DWORD flags, HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE device;  // a simulated device interface opens as a device, not a file
  if (zqsimhid::OpenInterface(name, &device)) return device;
  return OpenFile(Utf8(name), access, creation, flags);
}

extern "C" HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD flags,
                              HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The narrow name is used as it is, as UTF-8 bytes, and does not go through the lookup of
  // simulated device interfaces.
  return OpenFile(name, access, creation, flags);
}

// Common path of ReadFile and WriteFile. An overlapped handle requires an OVERLAPPED and returns
// FALSE with ERROR_IO_PENDING once the request is queued; a synchronous handle finishes the
// transfer before returning.
static BOOL Transfer(HANDLE h, bool write, void* buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED ov) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (done) *done = 0;
  if (!buffer && bytes) return Fail(ERROR_INVALID_PARAMETER);
  if (f->overlapped_) {
    if (!ov) return Fail(ERROR_INVALID_PARAMETER);
    uint64_t offset = ((uint64_t)ov->u.s.OffsetHigh << 32) | ov->u.s.Offset;
    // Checked here as well as in the transfer itself, so that a misaligned request fails at once
    // in the caller and is never queued.
    if (DWORD e = f->CheckAligned(buffer, offset, bytes)) return Fail(e);
    // The pending status, the zero count and the event reset must precede Queue: the worker may
    // finish before Queue returns, and resetting afterwards would wipe out its result and leave a
    // waiter hanging.
    __atomic_store_n(&ov->Internal, STATUS_PENDING, __ATOMIC_RELEASE);
    ov->InternalHigh = 0;
    if (ov->hEvent) ResetEvent(ov->hEvent);
    f->Queue(IoRequest{write, buffer, bytes, offset, ov});
    return Fail(ERROR_IO_PENDING);
  }
  std::lock_guard<std::mutex> lk(f->posLock_);
  // An OVERLAPPED on a synchronous handle supplies the offset in place of the file position:
  // OffsetHigh 1 with Offset 0 means 4294967296.
  uint64_t offset = ov ? (((uint64_t)ov->u.s.OffsetHigh << 32) | ov->u.s.Offset) : (uint64_t)f->pos_;
  DWORD n = 0;
  DWORD e = write ? f->WriteAt(buffer, bytes, offset, &n) : f->ReadAt(buffer, bytes, offset, &n);
  // The position advances by the bytes really moved, also after a partial failure. With an
  // explicit offset it ends up behind that transfer, so a following plain read continues from
  // there.
  f->pos_ = (int64_t)(offset + n);
  if (done) *done = n;
  if (ov) {
    ov->InternalHigh = n;
    __atomic_store_n(&ov->Internal, e ? (ULONG_PTR)(0xE0000000u | e) : (ULONG_PTR)0, __ATOMIC_RELEASE);
    if (ov->hEvent) SetEvent(ov->hEvent);
  }
  if (e) return Fail(e);
  return TRUE;
}

extern "C" BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD bytesRead, LPOVERLAPPED ov) {
  return Transfer(file, false, buffer, bytes, bytesRead, ov);
}

extern "C" BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD bytesWritten, LPOVERLAPPED ov) {
  return Transfer(file, true, const_cast<void*>(buffer), bytes, bytesWritten, ov);
}

extern "C" BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED ov, LPDWORD bytes, BOOL wait) {
  if (!ov) return Fail(ERROR_INVALID_PARAMETER);
  if (!HasOverlappedIoCompleted(ov)) {
    if (!wait) return Fail(ERROR_IO_INCOMPLETE);
    if (ov->hEvent) {
      // The status decides, not the event, so a wake-up from another use of the same event leads
      // to a further wait. CompleteRequest stores the status before it signals.
      while (!HasOverlappedIoCompleted(ov))
        if (WaitForSingleObject(ov->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
    } else {
      (void)file;
      std::unique_lock<std::mutex> lk(g_ioLock);
      g_ioChanged.wait(lk, [&] { return HasOverlappedIoCompleted(ov); });
    }
  }
  ULONG_PTR status = __atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE);
  if (bytes) *bytes = (DWORD)ov->InternalHigh;
  if (status != 0) return Fail((DWORD)(status & 0x0FFFFFFF));
  return TRUE;
}

extern "C" BOOL CancelIo(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  std::deque<IoRequest> cancelled;
  {
    std::lock_guard<std::mutex> lk(g_ioLock);
    // Takes just the requests that have not started; one the worker is already handling runs on
    // and reports its own result. The aborted ones are completed after the lock is released.
    cancelled.swap(f->queue_);
    g_inFlight -= (int)cancelled.size();
    g_ioChanged.notify_all();
  }
  for (auto& r : cancelled) CompleteRequest(r, ERROR_OPERATION_ABORTED, 0);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Positions and sizes

static BOOL Seek(HANDLE file, int64_t distance, DWORD method, int64_t* result) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  std::lock_guard<std::mutex> lk(f->posLock_);
  int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = f->pos_; break;
    case FILE_END: {
      struct stat st;
      if (fstat(f->fd_, &st) != 0) return Fail(ErrnoToWin32(errno));
      base = st.st_size;
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  int64_t np = base + distance;
  if (np < 0) return Fail(ERROR_NEGATIVE_SEEK);
  f->pos_ = np;
  *result = np;
  return TRUE;
}

extern "C" DWORD SetFilePointer(HANDLE file, LONG low, LONG* high, DWORD method) {
  // With a high part the two halves form one signed 64-bit distance: high = -1 and low = -10 give
  // 0xFFFFFFFFFFFFFFF6, which is -10. Without it, low alone is sign-extended.
  int64_t distance = high ? (int64_t)(((uint64_t)(uint32_t)*high << 32) | (uint32_t)low) : (int64_t)low;
  int64_t np;
  if (!Seek(file, distance, method, &np)) return INVALID_SET_FILE_POINTER;
  if (high) *high = (LONG)(np >> 32);
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, for example at
  // 0xFFFFFFFF. Clearing the last error lets the caller tell that from a failure.
  SetLastError(0);
  return (DWORD)np;
}

extern "C" BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  int64_t np;
  if (!Seek(file, distance.QuadPart, method, &np)) return FALSE;
  if (newPosition) newPosition->QuadPart = np;
  return TRUE;
}

extern "C" BOOL SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!f->canWrite_) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> lk(f->posLock_);
  uint64_t limit = SizeLimit(f->path_);
  // As in WriteAt, the limit applies to growth, so a file already above it can still be cut down
  // to any smaller size.
  if (limit != UINT64_MAX && (uint64_t)f->pos_ > limit) {
    struct stat st;
    if (fstat(f->fd_, &st) != 0 || (uint64_t)f->pos_ > (uint64_t)st.st_size) return Fail(ERROR_DISK_FULL);
  }
  // Growing a file allocates its space, as the platform's file systems do,
  // so that a full disk refuses the new end rather than a later write into
  // it. File systems that cannot allocate ahead get a sparse end.
  struct stat st;
  if (fstat(f->fd_, &st) == 0 && (uint64_t)f->pos_ > (uint64_t)st.st_size) {
    // With a size of 4096 and a position of 12288 this reserves 8192 bytes from offset 4096 and
    // moves the end as well, so no ftruncate is needed. Other errors, such as no space, are
    // returned without trying the sparse route.
    if (fallocate(f->fd_, 0, st.st_size, (off_t)f->pos_ - st.st_size) == 0) return TRUE;
    int e = errno;
    if (e != EOPNOTSUPP && e != ENOSYS && e != EINVAL) return Fail(ErrnoToWin32(e));
  }
  if (ftruncate(f->fd_, (off_t)f->pos_) != 0) return Fail(ErrnoToWin32(errno));
  return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE file, LPDWORD high) {
  auto f = FileOf(file);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(f->fd_, &st) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return INVALID_FILE_SIZE;
  }
  if (high) *high = (DWORD)((uint64_t)st.st_size >> 32);
  // Cleared for the same reason as in SetFilePointer: a low half of 0xFFFFFFFF is a possible size
  // as well as the failure value.
  SetLastError(0);
  return (DWORD)st.st_size;
}

extern "C" BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(f->fd_, &st) != 0) return Fail(ErrnoToWin32(errno));
  size->QuadPart = st.st_size;
  return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (fsync(f->fd_) != 0) return Fail(ErrnoToWin32(errno));
  return TRUE;
}

// Valid data length is not a POSIX notion: space is always zero-filled, so
// any length within the file is accepted. As on Windows, the caller needs
// the volume-maintenance privilege enabled in its token.
extern "C" BOOL SetFileValidData(HANDLE file, LONGLONG validLength) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  // The privilege is tested before the length, so a caller without it gets
  // ERROR_PRIVILEGE_NOT_HELD even for a bad length. Success changes nothing in the file.
  if (!zqsec::PrivilegeEnabled("SeManageVolumePrivilege")) return Fail(ERROR_PRIVILEGE_NOT_HELD);
  struct stat st;
  if (fstat(f->fd_, &st) != 0) return Fail(ErrnoToWin32(errno));
  if (validLength < 0 || validLength > st.st_size) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Names and folders

extern "C" BOOL DeleteFileW(LPCWSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  std::string p = FullPath(Utf8(name));
  struct stat st;
  if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(p.c_str()) != 0) return Fail(PathError(errno, p));
  return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string w = Utf16(name);
  return DeleteFileW(w.c_str());
}

extern "C" BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
  std::string a = FullPath(Utf8(from)), b = FullPath(Utf8(to));
  struct stat st;
  // rename replaces an existing target silently, so the target is tested first. lstat also counts
  // a symbolic link that leads nowhere as existing.
  if (lstat(b.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
  if (rename(a.c_str(), b.c_str()) != 0) return Fail(PathError(errno, a));
  return TRUE;
}

extern "C" BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
  std::string p = TrimSlash(FullPath(Utf8(name)));
  if (mkdir(p.c_str(), 0777) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // For mkdir, ENOENT means that a parent folder does not exist, so it is a path error here and
    // does not go through PathError.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return Fail(ErrnoToWin32(errno));
  }
  return TRUE;
}

extern "C" BOOL RemoveDirectoryW(LPCWSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  std::string p = TrimSlash(FullPath(Utf8(name)));
  if (rmdir(p.c_str()) != 0) return Fail(PathError(errno, p));
  return TRUE;
}

extern "C" DWORD GetFileAttributesW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string p = FullPath(Utf8(name));
  struct stat st;
  if (stat(TrimSlash(p).c_str(), &st) != 0) {
    SetLastError(PathError(errno, TrimSlash(p)));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return access(p.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

extern "C" HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p = FullPath(Utf8(pattern));
  size_t slash = p.find_last_of('/');
  auto find = std::make_shared<KFind>();
  find->folder_ = slash == 0 ? "/" : p.substr(0, slash);
  find->pattern_ = p.substr(slash + 1);
  if (find->pattern_.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  find->dir_ = opendir(find->folder_.c_str());
  if (!find->dir_) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The first match is delivered right away, so a search without any match never yields a handle;
  // leaving the function then drops the object and closes the stream.
  if (!NextMatch(*find, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return Register(find);
}

extern "C" BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  auto find = LookupAs<KFind>(h);
  if (!find || !data) return Fail(ERROR_INVALID_HANDLE);
  if (!NextMatch(*find, data)) return Fail(ERROR_NO_MORE_FILES);
  return TRUE;
}

extern "C" BOOL FindClose(HANDLE h) {
  if (!LookupAs<KFind>(h)) return Fail(ERROR_INVALID_HANDLE);
  return Unregister(h) ? TRUE : FALSE;
}

// Follows the Windows length convention: when the text fits, the count excludes the terminator,
// otherwise it is the size needed including it. "/a/b" returns 4 with room for 5 and returns 5
// with room for 4, copying nothing.
static DWORD CopyOut(const std::u16string& s, LPWSTR buffer, DWORD chars) {
  if (!buffer || chars < s.size() + 1) return (DWORD)s.size() + 1;
  memcpy(buffer, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return (DWORD)s.size();
}

extern "C" DWORD GetFullPathNameW(LPCWSTR name, DWORD chars, LPWSTR buffer, LPWSTR* filePart) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::u16string full = Utf16(FullPath(Utf8(name)));
  DWORD n = CopyOut(full, buffer, chars);
  // A path too long for the buffer gives n above chars, and filePart is then left untouched. A
  // path that ends in a separator names a folder, so its file part is null.
  if (filePart && n < chars) {
    size_t slash = full.find_last_of(u'/');
    *filePart = slash == full.size() - 1 ? nullptr : buffer + slash + 1;
  }
  return n;
}

extern "C" BOOL GetVolumePathNameW(LPCWSTR name, LPWSTR volumePath, DWORD chars) {
  if (!name || !*name || !volumePath) return Fail(ERROR_INVALID_PARAMETER);
  std::string full = TrimSlash(FullPath(Utf8(name)));
  std::string root;
  {
    std::lock_guard<std::mutex> lk(g_simLock);
    if (const SimVolume* v = VolumeOf(full)) root = v->root;
  }
  if (root.empty()) {
    // The nearest existing folder, then up while the device stays the same.
    std::string p = full;
    struct stat st;
    // The path need not exist: it climbs until stat succeeds. From there it goes up while the
    // parent has the same device, so with a mount at "/mnt/disk", "/mnt/disk/a/new" ends at
    // "/mnt/disk" and is returned as "/mnt/disk/".
    while (stat(p.c_str(), &st) != 0 && p != "/") {
      size_t slash = p.find_last_of('/');
      p = slash == 0 ? "/" : p.substr(0, slash);
    }
    dev_t dev = st.st_dev;
    while (p != "/") {
      size_t slash = p.find_last_of('/');
      std::string parent = slash == 0 ? "/" : p.substr(0, slash);
      struct stat ps;
      if (stat(parent.c_str(), &ps) != 0 || ps.st_dev != dev) break;
      p = parent;
    }
    root = p;
  }
  if (root.back() != '/') root += '/';
  std::u16string w = Utf16(root);
  if (chars < w.size() + 1) return Fail(ERROR_FILENAME_EXCED_RANGE);
  memcpy(volumePath, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

extern "C" BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                                    ULARGE_INTEGER* totalFree) {
  std::string p = directory && *directory ? TrimSlash(FullPath(Utf8(directory))) : FullPath(".");
  struct statvfs vs;
  if (statvfs(p.c_str(), &vs) != 0) return Fail(PathError(errno, p));
  uint64_t avail = (uint64_t)vs.f_bavail * vs.f_frsize;
  uint64_t all = (uint64_t)vs.f_blocks * vs.f_frsize;
  uint64_t free = (uint64_t)vs.f_bfree * vs.f_frsize;
  {
    std::lock_guard<std::mutex> lk(g_simLock);
    const SimVolume* v = VolumeOf(p);
    // A simulated volume reports its figure as free and total alike. The real path must still
    // exist, since statvfs runs first, and a negative figure leaves the real numbers in place.
    if (v && v->freeBytes >= 0) avail = free = all = (uint64_t)v->freeBytes;
  }
  if (freeToCaller) freeToCaller->QuadPart = avail;
  if (total) total->QuadPart = all;
  if (totalFree) totalFree->QuadPart = free;
  return TRUE;
}

extern "C" BOOL GetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                  LPDWORD freeClusters, LPDWORD totalClusters) {
  ULARGE_INTEGER avail, all;
  if (!GetDiskFreeSpaceExW(root, &avail, &all, nullptr)) return FALSE;
  // The older call has 32-bit counters, so counts stop at 0xFFFFFFFF, which is reached at 16 TiB
  // with clusters of 4096 bytes. Smaller amounts round down: 10000 free bytes are 2 clusters.
  auto clamp = [](uint64_t v) { return (DWORD)(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
  if (sectorsPerCluster) *sectorsPerCluster = 1;
  if (bytesPerSector) *bytesPerSector = (DWORD)kSectorSize;
  if (freeClusters) *freeClusters = clamp(avail.QuadPart / kSectorSize);
  if (totalClusters) *totalClusters = clamp(all.QuadPart / kSectorSize);
  return TRUE;
}

static std::string FileSystemName(const std::string& path) {
  {
    std::lock_guard<std::mutex> lk(g_simLock);
    // A simulated name overrides the real one and need not be among those below, so tests can
    // steer GetDriveTypeW and the FAT size limit through it. An empty result means that the file
    // system could not be queried.
    if (const SimVolume* v = VolumeOf(path)) return v->fsName;
  }
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return "";
  switch ((unsigned long)fs.f_type) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlay";
    case 0x4d44: return "FAT32";
    case 0x2011BAB0: return "exFAT";
    case 0x5346544e: return "NTFS";
    case 0x6969: return "nfs";
    default: return "unknown";
  }
}

extern "C" BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameChars, LPDWORD serial,
                                      LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                      DWORD fileSystemNameChars) {
  std::string p = root && *root ? TrimSlash(FullPath(Utf8(root))) : "/";
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return Fail(PathError(errno, p));
  if (volumeName && volumeNameChars) volumeName[0] = 0;
  if (serial) *serial = (DWORD)st.st_dev;
  if (maxComponentLength) *maxComponentLength = 255;
  if (fileSystemFlags) *fileSystemFlags = 0;
  if (fileSystemName) {
    std::u16string w = Utf16(FileSystemName(p));
    // The name is written last, so when its buffer is too small the call fails although the other
    // outputs have been filled.
    if (fileSystemNameChars < w.size() + 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(fileSystemName, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  }
  return TRUE;
}

extern "C" UINT GetDriveTypeW(LPCWSTR root) {
  std::string p = root && *root ? TrimSlash(FullPath(Utf8(root))) : FullPath(".");
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return DRIVE_NO_ROOT_DIR;
  std::string fs = FileSystemName(p);
  // Compared exactly, so a simulated "nfs" makes a drive remote but "NFS" leaves it fixed.
  if (fs == "nfs") return DRIVE_REMOTE;
  if (fs == "tmpfs") return DRIVE_RAMDISK;
  return DRIVE_FIXED;
}

// ---------------------------------------------------------------------------
// Messages and version

static std::string MessageFor(DWORD flags, DWORD id, bool* ok) {
  *ok = false;
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) return "";
  const char* t = SystemText(id);
  if (!t) return "";
  *ok = true;
  return std::string(t) + "\r\n";
}

extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD size, va_list*) {
  bool ok;
  std::string text = MessageFor(flags, id, &ok);
  if (!ok) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // In this mode buffer is really the address of a pointer that receives a new block, and size is
  // not consulted. The caller owns the block and releases it with LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char* p = (char*)LocalAlloc(LMEM_FIXED, text.size() + 1);
    if (!p) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    memcpy(p, text.c_str(), text.size() + 1);
    *(char**)buffer = p;
    return (DWORD)text.size();
  }
  if (!buffer || size < text.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return (DWORD)text.size();
}

extern "C" DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD size, va_list*) {
  bool ok;
  std::u16string text = Utf16(MessageFor(flags, id, &ok));
  if (!ok) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Same convention as the narrow form, but lengths count characters, so the allocation and the
  // copy multiply by sizeof(WCHAR).
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    WCHAR* p = (WCHAR*)LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR));
    if (!p) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    memcpy(p, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *(WCHAR**)buffer = p;
    return (DWORD)text.size();
  }
  if (!buffer || size < text.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return (DWORD)text.size();
}

// The low byte is the major version, the next byte the minor version and the high word the build,
// which makes 0x23F00206: version 6.2, build 9200.
extern "C" DWORD GetVersion(void) { return (9200u << 16) | (2u << 8) | 6u; }

// ---------------------------------------------------------------------------
// Test control

extern "C" void ZqSimFilesAddVolume(const char* root, const char* fileSystemName, int64_t freeBytes) {
  if (!root) return;
  std::lock_guard<std::mutex> lk(g_simLock);
  // The root is normalised because it is compared with paths from FullPath; "/tmp/vol/" is stored
  // as "/tmp/vol". A negative freeBytes sets no limit.
  Volumes().push_back(SimVolume{TrimSlash(FullPath(root)), fileSystemName ? fileSystemName : "", freeBytes});
}
extern "C" void ZqSimFilesClearVolumes(void) {
  std::lock_guard<std::mutex> lk(g_simLock);
  Volumes().clear();
}
extern "C" void ZqSimFilesFailWritesAfter(const char* prefix, int64_t bytes, DWORD error) {
  std::lock_guard<std::mutex> lk(g_simLock);
  // A null or empty prefix is stored empty and so applies to every path. Calls add up and do not
  // replace one another, and a budget of 0 fails the first non-empty write.
  Faults().push_back(WriteFault{prefix && *prefix ? TrimSlash(FullPath(prefix)) : "", bytes, error});
}
extern "C" void ZqSimFilesRefuseUnbuffered(const char* prefix) {
  std::lock_guard<std::mutex> lk(g_simLock);
  // Null switches the refusal off, while an empty string switches it on for all paths. There is a
  // single prefix, so a new call replaces the previous one.
  g_refuseUnbuffered = prefix != nullptr;
  g_refusePrefix = prefix && *prefix ? TrimSlash(FullPath(prefix)) : "";
}
extern "C" void ZqSimFilesClearFaults(void) {
  // Also drops partly used budgets. Simulated volumes stay and have their own clearing call.
  std::lock_guard<std::mutex> lk(g_simLock);
  Faults().clear();
  g_refuseUnbuffered = false;
  g_refusePrefix.clear();
}
extern "C" void ZqSimFilesHoldOverlapped(int hold) {
  std::lock_guard<std::mutex> lk(g_ioLock);
  // Releasing the hold must wake the workers, which otherwise sleep on with requests in their
  // queues. Synchronous transfers are not affected.
  g_hold = hold != 0;
  g_ioChanged.notify_all();
}
extern "C" int ZqSimFilesOverlappedInFlight(void) {
  std::lock_guard<std::mutex> lk(g_ioLock);
  return g_inFlight;
}
extern "C" int64_t ZqSimFilesOverlappedIssued(void) {
  std::lock_guard<std::mutex> lk(g_ioLock);
  return g_issued;
}
extern "C" int ZqSimFilesWaitOverlappedInFlight(int count, uint32_t realTimeoutMs) {
  std::unique_lock<std::mutex> lk(g_ioLock);
  // Waits in real time for at least count requests to be queued or running, and returns 0 on
  // timeout. Under a hold the number cannot fall through completion, so a test can wait for it
  // reliably before it cancels or releases.
  return g_ioChanged.wait_for(lk, std::chrono::milliseconds(realTimeoutMs), [&] { return g_inFlight >= count; })
             ? 1
             : 0;
}
