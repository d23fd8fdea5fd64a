#include "db/postgres/pool.h"

#include <algorithm>
#include <utility>

namespace db::pg {

// The sessions the calling thread holds, one per pool it has called; each
// goes back to its pool when the thread ends, unless the pool is gone.
class ThreadSessions {
 public:
  ThreadSessions() = default;
  ThreadSessions(const ThreadSessions&) = delete;
  ThreadSessions& operator=(const ThreadSessions&) = delete;
  ~ThreadSessions() {
    for (Held& h : held_) {
      if (std::shared_ptr<Pool> pool = h.pool.lock()) pool->give(h.session);
    }
  }

  // The session held from pool, or null.
  Pool::Session* Find(const Pool* pool) {
    // A pool that is gone may have left its address to a new one.
    std::erase_if(held_, [](const Held& h) { return h.pool.expired(); });
    for (const Held& h : held_) {
      if (h.address == pool) return h.session;
    }
    return nullptr;
  }

  void Add(std::weak_ptr<Pool> pool, const Pool* address, Pool::Session* session) {
    held_.push_back(Held{std::move(pool), address, session});
  }

 private:
  struct Held {
    std::weak_ptr<Pool> pool;
    const Pool* address;
    Pool::Session* session;
  };
  std::vector<Held> held_;
};

namespace {

thread_local ThreadSessions this_thread_sessions;

}  // namespace

common::Error Pool::Make(std::string url, size_t size, std::unique_ptr<Connection> first,
                         std::shared_ptr<Pool>* out) {
  std::vector<std::unique_ptr<Session>> sessions(std::max<size_t>(1, size));
  for (auto& s : sessions) s = std::make_unique<Session>();
  sessions.front()->conn = std::move(first);
  out->reset(new Pool(std::move(url), std::move(sessions)));
  return {};
}

Pool::Pool(std::string url, std::vector<std::unique_ptr<Session>> sessions)
    : url_(std::move(url)), sessions_(std::move(sessions)) {
  for (const auto& s : sessions_) {
    if (s->conn != nullptr) s->conn->ReportTo(&health_);
  }
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) free_.push_back(it->get());
}

Pool::Session& Pool::Mine() {
  if (Session* s = this_thread_sessions.Find(this)) return *s;
  Session* s = take();
  if (s->conn == nullptr) {
    s->conn = Connection::Connect(url_);
    s->conn->ReportTo(&health_);
  }
  this_thread_sessions.Add(weak_from_this(), this, s);
  return *s;
}

Pool::Session* Pool::take() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return !free_.empty(); });
  Session* s = free_.back();
  free_.pop_back();
  return s;
}

void Pool::give(Session* s) {
  {
    std::lock_guard lock(mu_);
    free_.push_back(s);
  }
  freed_.notify_one();
}

}  // namespace db::pg
