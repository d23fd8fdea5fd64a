/*
 * Hours are written through hours::Format and read back through hours::Parse, whose failure
 * becomes an empty result, so the caller cannot tell unreadable text from no hours.
 */
#include "db/stored_hours.h"

#include <mutex>
#include <set>

namespace db {

std::optional<std::string> StoredHoursText(const std::optional<hours::OpeningHours>& h) {
  if (!h) return std::nullopt;
  return hours::Format(*h);
}

std::optional<hours::OpeningHours> ReadStoredHours(std::string_view text,
                                                   const logger::Logger& log) {
  hours::OpeningHours h;
  const common::Error err = hours::Parse(std::string(text), &h);
  if (!err) return h;
  static std::mutex mu;
  static std::set<std::string, std::less<>> reported;
  bool first = false;
  {
    // Test and insertion are one step under the lock, so of two threads meeting the same text only
    // one warns.
    std::lock_guard<std::mutex> lock(mu);
    first = reported.emplace(text).second;
  }
  if (first) {
    log.Warnf("Сохранённые часы работы магазина не читаются и не учитываются: %s",
              err.Message());
  }
  return std::nullopt;
}

}  // namespace db
