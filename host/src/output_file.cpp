// Files written whole or not at all: a temporary beside the target, created exclusively, then a
// rename. The temporaries being written are listed in a fixed table that a signal handler can
// walk without locks or allocation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "host/image_io.h"

namespace fs = std::filesystem;

namespace {

// The temporaries being written. A slot is free (0), being filled (1) or holds a path (2).
constexpr int kSlots = 32;
// A path needs its terminator too, so the longest one a slot can hold is 4095 characters.
constexpr size_t kSlotPath = 4096;
struct PendingSlot {
  std::atomic<int> state{0};
  char path[kSlotPath];
};
PendingSlot g_pending[kSlots];

// Claims a slot for a temporary and returns its index, or -1 when the path is too long or all
// slots are taken. Open goes on with -1: such a file is still removed by Discard, just not by
// RemovePendingOutputFiles.
int ListPending(const std::string& tmp) {
  if (tmp.size() >= kSlotPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // Moving 0 to 1 in one atomic step lets a single thread win the slot. The path is copied under
    // state 1 and published by the store of 2, so a handler that sees 2 finds a complete string.
    if (g_pending[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_pending[i].path, tmp.c_str(), tmp.size() + 1);
      g_pending[i].state.store(2);
      return i;
    }
  }
  return -1;
}

// Takes -1 as well, so callers need not ask whether their file was listed.
void UnlistPending(int slot) {
  if (slot >= 0) g_pending[slot].state.store(0);
}

std::function<std::string()>& NameSource() {
  static std::function<std::string()> source;
  return source;
}

std::string RandomSuffix() {
  if (NameSource()) return NameSource()();
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng([] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd();
  }());
  // The process id and counter keep names apart where the generators would agree: after a fork the
  // child starts with a copy of the parent's generator state.
  const uint64_t v = rng() ^ (uint64_t(getpid()) << 20) ^ counter.fetch_add(1);
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  uint64_t x = v;
  // Ten base-36 digits, lowest first: v = 37 gives 'b' (37 % 36 = 1), 'b' again (37 / 36 = 1),
  // then eight times 'a'.
  for (int i = 0; i < 10; ++i) {
    s += digits[x % 36];
    x /= 36;
  }
  return s;
}

}  // namespace

void SetTemporaryNameSource(std::function<std::string()> source) {
  NameSource() = std::move(source);
}

// Slots in state 1 are passed over, as their path may be half copied. The slots stay listed, since
// the owners still hold their descriptors.
void RemovePendingOutputFiles() {
  for (PendingSlot& s : g_pending)
    if (s.state.load() == 2) unlink(s.path);
}

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Failure(int err) const { return Failure(std::string(std::strerror(err))); }
std::string OutputFile::Failure(const std::string& reason) const {
  return "cannot write " + path_ + ": " + reason;
}

// Checks the target before creating anything, so a bad path is reported before data is written. On
// success fd_, tmp_ and slot_ are set together; Commit or Discard ends that state.
bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  path_ = path;
  const fs::path p(path);
  const fs::path dir = p.parent_path();
  std::error_code ec;
  if (p.filename().empty()) {
    if (error) *error = Failure("no file name");
    return false;
  }
  if (fs::is_directory(p, ec)) {
    if (error) *error = Failure("it is a directory");
    return false;
  }
  // An empty parent means the current directory: "out.bin" gets a temporary like
  // ".out.bin.<suffix>.tmp" beside it.
  if (!dir.empty() && !fs::is_directory(dir, ec)) {
    if (error)
      *error = Failure(fs::exists(dir, ec) ? "its directory " + dir.string() + " is not a directory"
                                           : "its directory " + dir.string() + " does not exist");
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(".");
    name.append(p.filename().string()).append(".").append(RandomSuffix()).append(".tmp");
    const std::string tmp = (dir / name).string();
    // O_EXCL makes an existing name fail with EEXIST, even a symbolic link. Being in the target's
    // directory keeps the later rename within one file system.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      fd_ = fd;
      tmp_ = tmp;
      slot_ = ListPending(tmp_);
      return true;
    }
    // Only a taken name is worth another suffix; an error such as missing permission would come
    // back each time.
    if (errno != EEXIST) {
      const int err = errno;
      if (error) *error = Failure(err);
      return false;
    }
  }
  if (error) *error = Failure("no free temporary name in its directory");
  return false;
}

// May be called repeatedly, each call appending. One write can take fewer bytes than asked: if 4
// of 10 go out, the loop continues with the other 6.
bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  if (fd_ < 0) {
    if (error) *error = Failure("the file is not open");
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (error) *error = Failure(err);
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    if (error) *error = Failure("the file is not open");
    return false;
  }
  const int fd = fd_;
  // Cleared before close, so that Discard cannot close the same number again after it may have
  // been given to another file.
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp_.c_str());
    UnlistPending(slot_);
    slot_ = -1;
    tmp_.clear();
    if (error) *error = Failure(err);
    return false;
  }
  const int renamed = ::rename(tmp_.c_str(), path_.c_str());
  const int err = errno;  // before the clean-up below can change it
  if (renamed != 0) ::unlink(tmp_.c_str());
  // Unlisted only once the temporary is renamed or unlinked; earlier, a signal in between would
  // leave it behind.
  UnlistPending(slot_);
  slot_ = -1;
  tmp_.clear();
  if (renamed != 0) {
    if (error)
      *error = Failure(err == EISDIR || err == ENOTEMPTY || err == EEXIST ? "it is a directory"
                                                                          : std::strerror(err));
    return false;
  }
  return true;
}

// Can be repeated, and does nothing after a Commit, which has already cleared all three fields.
void OutputFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tmp_.empty()) {
    ::unlink(tmp_.c_str());
    tmp_.clear();
  }
  UnlistPending(slot_);
  slot_ = -1;
}

// The first step that fails stops the chain and has filled in error; the destructor then removes
// the temporary.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error) {
  OutputFile f;
  return f.Open(path, error) && f.Write(data, size, error) && f.Commit(error);
}

bool MakeOutputDirectory(const std::string& dir, std::string* error) {
  if (dir.empty()) return true;
  std::error_code made, found;
  fs::create_directories(dir, made);
  // create_directories answers false without an error when a concurrent process made the last
  // part first: what counts is that a directory stands there now.
  if (fs::is_directory(dir, found)) return true;
  if (error) {
    const std::string why = made    ? made.message()
                            : found ? found.message()
                                    : std::string("it exists and is not a directory");
    *error = "cannot create the output directory " + dir + ": " + why;
  }
  return false;
}

// Tests by really creating a temporary beside the target and removing it, so an existing target is
// left untouched.
bool CheckOutputWritable(const std::string& path, std::string* error) {
  OutputFile probe;
  if (!probe.Open(path, error)) return false;
  probe.Discard();
  return true;
}
