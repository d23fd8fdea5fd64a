/*
 * Holds a read-only descriptor of the database file and compares it with what the path names now.
 * Open gets the descriptor and, on request, an flock on it. Check then sets fstat of the
 * descriptor against stat of the path, since a descriptor goes on working after its file is
 * deleted or renamed.
 */
#include "db/sqlite/store_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace db {
namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

common::Error StoreFile::Open(const std::string& path, bool lock, std::unique_ptr<StoreFile>* out) {
  // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
  // hold the flock after the server is gone.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Error::New(fmt::format("open {}: {}", path, ErrnoText(errno)));
  std::unique_ptr<StoreFile> file(new StoreFile(path, fd));
  if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return ErrStoreInUse;
    return common::Error::New(fmt::format("flock {}: {}", path, ErrnoText(errno)));
  }
  *out = std::move(file);
  return {};
}

StoreFile::~StoreFile() { ::close(fd_); }

common::Error StoreFile::Check() const {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd_, &open_file) != 0) {
    return common::Error::New(fmt::format("файл {} недоступен: {}", path_, ErrnoText(errno)));
  }
  if (open_file.st_nlink == 0) return common::Error::New(fmt::format("файл {} удалён", path_));
  if (::stat(path_.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return common::Error::New(fmt::format("файл {} удалён или перемещён", path_));
    }
    return common::Error::New(fmt::format("файл {} недоступен: {}", path_, ErrnoText(errno)));
  }
  // Device and inode together identify a file, so even an identical copy put at the path counts as
  // another one.
  if (named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) {
    return common::Error::New(fmt::format("файл {} заменён другим", path_));
  }
  return {};
}

}  // namespace db
