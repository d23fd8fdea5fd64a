// The conversion of a terminal's message into the record to store, and the
// record's database and JSON forms: any bytes that parse as a Stat.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/time.h"
#include "db/json/json.h"
#include "stats/collect.h"
#include "stats/connections.h"
#include "stats/convert.h"
#include "statsapi.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stats::Stat msg;
  if (!msg.ParseFromArray(data, static_cast<int>(size))) return 0;
  // Where refusals are counted; one terminal's worth, whatever the input.
  static stats::Connections connections;
  std::optional<db::Record> record = stats::RecordFromMsg(1, msg, connections);
  if (!record) return 0;
  std::visit(
      [](const auto& r) {
        std::string json;
        (void)db::WriteJson(r, &json);
      },
      *record);
  if (msg.has_document()) {
    (void)stats::PaymentsJson(stats::PaymentsFrom(msg.document().payments()));
  }
  return 0;
}
