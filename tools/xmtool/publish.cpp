// Publishing a file whole. No umask call (it is process-wide, and renders run on several threads):
// the kernel applies the caller's umask to the 0666 asked at creation. No-replace publication is one
// system call that fails when the name exists (linkat for an unnamed file, renameat2 with
// RENAME_NOREPLACE, or link for a file system without it), so a file that appears between the
// check before a render and its end is never replaced.
#include "tools/xmtool/publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

constexpr int MaxLinkHops = 40;
constexpr int MaxNameTries = 100;
constexpr mode_t NewFileMode = 0666;  // less the umask, by the kernel

// ".xmtool-" and six letters: short, so that any name the folder takes has room beside it.
std::string HiddenName(const std::string& folder) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = folder + "/.xmtool-";
  for (int i = 0; i < 6; ++i) name += Letters[random() % (sizeof Letters - 1)];
  return name;
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// An unnamed file could not be made here for want of support, not for a fault of the path.
bool UnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

bool FollowLinks(const std::string& path, std::string& resolved, std::string& error) {
  std::filesystem::path at(path);
  for (int hop = 0; hop <= MaxLinkHops; ++hop) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      resolved = at.string();
      return true;
    }
    std::error_code failure;
    const std::filesystem::path target = std::filesystem::read_symlink(at, failure);
    if (failure) {
      error = failure.message();
      return false;
    }
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  error = std::strerror(ELOOP);
  return false;
}

OutputFile::~OutputFile() { Drop(); }

void OutputFile::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!hidden_.empty()) ::unlink(hidden_.c_str());
  hidden_.clear();
}

bool OutputFile::Create(const std::string& path, std::string& error, Kind kind) {
  Drop();
  if (!FollowLinks(path, final_, error)) return false;
  folder_ = FolderOf(final_);
  if (kind == Kind::Unnamed) {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, NewFileMode);
    if (fd_ >= 0) return true;
    if (!UnnamedUnsupported(errno)) {
      error = std::strerror(errno);
      return false;
    }
  }
  for (int attempt = 0; attempt < MaxNameTries; ++attempt) {
    const std::string name = HiddenName(folder_);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
    if (fd_ >= 0) {
      hidden_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = std::strerror(errno);
  return false;
}

// Links the unnamed file to name, failing with EEXIST when it is taken. Through /proc, which any
// user may; linkat with AT_EMPTY_PATH asks for a capability ordinary users lack.
bool OutputFile::LinkUnnamed(const std::string& name, std::string& error) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0 &&
      ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
    return true;
  }
  error = std::strerror(errno);
  return false;
}

bool OutputFile::Publish(bool replace, std::string& error) {
  if (fd_ < 0) {
    error = "nothing to publish";
    return false;
  }
  if (replace) {
    // The file replaced keeps its permissions: a private file stays private.
    struct stat old {};
    if (::stat(final_.c_str(), &old) == 0) {
      if (S_ISDIR(old.st_mode)) {
        error = "it is a folder";
        return false;
      }
      if (S_ISREG(old.st_mode)) ::fchmod(fd_, old.st_mode & 0777);
    }
  }
  if (hidden_.empty() && !replace) {
    if (!LinkUnnamed(final_, error)) {
      taken_ = errno == EEXIST;
      return false;
    }
  } else if (hidden_.empty()) {
    // Replacing takes a rename, and a rename a name: the unnamed file gets a hidden one first.
    for (int attempt = 0; hidden_.empty() && attempt < MaxNameTries; ++attempt) {
      const std::string name = HiddenName(folder_);
      if (LinkUnnamed(name, error)) hidden_ = name;
      else if (errno != EEXIST) return false;
    }
    if (hidden_.empty()) return false;
    if (::rename(hidden_.c_str(), final_.c_str()) != 0) {
      error = std::strerror(errno);
      return false;
    }
  } else if (replace) {
    if (::rename(hidden_.c_str(), final_.c_str()) != 0) {
      error = std::strerror(errno);
      return false;
    }
  } else if (::renameat2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without the flag: a hard link fails the same way on a taken name.
    if (errno != EINVAL && errno != ENOSYS) {
      taken_ = errno == EEXIST;
      error = std::strerror(errno);
      return false;
    }
    if (::link(hidden_.c_str(), final_.c_str()) != 0) {
      taken_ = errno == EEXIST;
      error = std::strerror(errno);
      return false;
    }
    ::unlink(hidden_.c_str());
  }
  hidden_.clear();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}
