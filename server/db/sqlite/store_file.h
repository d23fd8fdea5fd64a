// The database file as the SQLite storage watches it: a descriptor of the
// file held open beside SQLite's own, which tells whether the path still
// names the file the storage writes into, and on which a server takes its
// lock (flock) so that a second server on the same file refuses to start.
//
// The descriptor stays open while the connection is: closing any
// descriptor of the file would drop the POSIX locks SQLite holds on it in
// this process. flock locks are apart from those, so the two never meet.
//
// Thread safety: Check may run on any thread; the object is made and
// destroyed by its storage.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"

namespace db {

// The file is locked by another process (a server already runs on it).
inline const common::Error ErrStoreInUse = common::Error::New(
    "файл занят другим процессом scostat: на одном файле работает только один сервер");

class StoreFile {
 public:
  // Opens the existing file at path; with lock, also takes the lock that
  // the server holds for its life (ErrStoreInUse when another process has it).
  static common::Error Open(const std::string& path, bool lock, std::unique_ptr<StoreFile>* out);
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Ok while path names the open file; otherwise why not: the file (or
  // its folder) was removed, or another file took its place.
  common::Error Check() const;

 private:
  StoreFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  const std::string path_;
  const int fd_;
};

}  // namespace db
