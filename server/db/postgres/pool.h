// The connections of one PostgreSQL storage, shared by the threads that
// call it: at most `size` of them.
//
// A thread takes a connection on its first call and keeps it until the
// thread ends, so the scheduler's long-lived workers each keep one and
// never wait for it again; a thread that finds every connection taken waits
// until a thread holding one ends. Connections are opened when first taken
// (the first one is handed in, already open); a connection that fails to
// open or breaks later is brought back by its next statement (pq.h).
//
// Ownership and threads: shared by its storage (a thread's hold does not
// keep it alive); it must outlive every call that uses what Mine returned.
// Mine may be called from any thread; what it returns is used by the
// calling thread only.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/postgres/pq.h"

namespace db::pg {

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  struct Session {
    std::unique_ptr<Connection> conn;  // null until first taken
  };

  // A pool of size (at least one) connections to url whose first one is
  // `first`.
  static common::Error Make(std::string url, size_t size, std::unique_ptr<Connection> first,
                            std::shared_ptr<Pool>* out);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The calling thread's session, taken (and its connection opened) on the
  // thread's first call; may wait for a thread holding one to end.
  Session& Mine();

  // What the pool's connections report of the database (db/health.h).
  const WriteHealth& health() const { return health_; }

 private:
  friend class ThreadSessions;

  Pool(std::string url, std::vector<std::unique_ptr<Session>> sessions);
  // A free session, waiting for one when none is.
  Session* take();
  // Gives back a session taken by a thread that ends.
  void give(Session* s);

  const std::string url_;
  WriteHealth health_;
  const std::vector<std::unique_ptr<Session>> sessions_;

  std::mutex mu_;
  std::condition_variable freed_;
  // Sessions not held by any thread, those with an open connection last
  // (taken first). Guarded by mu_.
  std::vector<Session*> free_;
};

}  // namespace db::pg
