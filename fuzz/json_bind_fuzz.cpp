// The JSON binding of every route's body, and of the cash server's answers
// read during an import: parse, read into the record, validate. No input
// may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "api/handler.h"
#include "api/types.h"
#include "db/json/json.h"
#include "stats/connections.h"

namespace {

template <class T>
void Bind(const api::handler& h, const nlohmann::json& j) {
  using api::ReadJson;
  using db::ReadJson;
  T out{};
  if (!ReadJson(j, &out)) (void)h.Validate(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  static stats::Connections connections;
  static const api::handler h(nullptr, connections, nullptr);
  if (j.is_object()) {
    Bind<api::baseStatsRequest>(h, j);
    Bind<api::cashAddCsRequest>(h, j);
    Bind<db::CashWithStore>(h, j);
    Bind<api::storeRequest>(h, j);
    Bind<api::csError>(h, j);
  }
  Bind<std::vector<api::csCash>>(h, j);
  Bind<std::vector<api::csKeyValue>>(h, j);
  return 0;
}
