/*
 * Holds one storage fault at a time: a newer failure replaces the older one together with its
 * kind, and that stored kind decides which success clears it.
 */
#include "db/health.h"

namespace db {

void WriteHealth::Failed(const common::Error& err, Kind kind) {
  // Worded before the lock is taken, so building the text does not hold up readers.
  common::Error phrased = common::Error::New(
      (kind == Kind::kWrite ? "запись в базу данных не удалась: " : "база данных недоступна: ") +
      err.Message());
  std::lock_guard lock(mu_);
  fault_ = std::move(phrased);
  kind_ = kind;
  faulty_ = true;
}

void WriteHealth::Succeeded(bool committed) {
  if (!faulty_) return;
  std::lock_guard lock(mu_);
  if (!committed && kind_ == Kind::kWrite) return;
  fault_ = {};
  faulty_ = false;
}

common::Error WriteHealth::Fault() const {
  std::lock_guard lock(mu_);
  return fault_;
}

}  // namespace db
