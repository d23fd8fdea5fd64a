// A store's opening hours as both storages keep them: the text form of
// hours::Format in the hours column of store_time, NULL for none.
//
// Only this server writes the column, always through Format; text that is
// no such form (another program wrote it) reads as no hours rather than
// failing the read of the store, and is reported once per distinct text as
// a warning, not at every read.
//
// Thread safety: any thread; the texts already reported are shared under a
// lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hours/hours.h"
#include "logger/logger.h"

namespace db {

// The column value of the hours: their text form, or none (NULL).
std::optional<std::string> StoredHoursText(const std::optional<hours::OpeningHours>& h);

// The hours of the stored text; none when it is no text form of hours
// (logged to log as a warning the first time that text is met).
std::optional<hours::OpeningHours> ReadStoredHours(std::string_view text,
                                                   const logger::Logger& log);

}  // namespace db
