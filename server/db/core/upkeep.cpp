// The summaries' background folding and the readiness check, over the
// backend's own steps.
#include "db/core/common_storage.h"

namespace db::core {

Error CommonStorage::SummarizeStep(bool* done) {
  Error err = backend()->FoldStep(done);
  if (err) backend()->logger().Error(err);
  return err;
}

Error CommonStorage::Health() {
  if (Error err = backend()->CheckReachable()) return err;
  return backend()->writeHealth().Fault();
}

}  // namespace db::core
