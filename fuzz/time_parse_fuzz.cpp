// The time parsers: RFC 3339 (the API's periods) and the database text
// form. Whatever parses must print and parse back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<common::Time> t = common::ParseRfc3339(text)) {
    const std::optional<common::Time> again = common::ParseRfc3339(common::FormatRfc3339(*t));
    if (!again || !(*again == *t)) std::abort();
    (void)common::FormatLog(*t);
  }
  const common::Time db = common::ParseDb(text);
  if (!db.IsZero() && !(common::ParseDb(common::FormatDb(db)) == db)) std::abort();
  return 0;
}
