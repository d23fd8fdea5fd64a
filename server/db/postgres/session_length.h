// The length of a session as store.db's view session_duration gives it.
//
// The view computes it from the two stored texts with SQLite's date
// functions:
//   (strftime('%s',end) - strftime('%S',end) + strftime('%f',end)) * 1000
//   - (the same of begin) * 1000, cut toward zero to an integer, times 10^6
// that is Unix seconds from the instant, seconds and milliseconds from the
// clock reading as written when the offset is zero (so ".9995" reads as a
// whole second more) and from the instant otherwise, in doubles; NULL
// where SQLite reads no date. SessionLength follows those rules step by
// step (SQLite's date parser, its "%06.3f" printing and the text to number
// conversions of the arithmetic), so the PostgreSQL storage stores in
// session.duration exactly what the view would give; its statistics read
// it there.
//
// Thread safety: a pure function, callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "common/time.h"

namespace db::pg {

// The view's duration of a session stored with these texts; none where the
// view gives NULL.
std::optional<common::Duration> SessionLength(std::string_view begin, std::string_view end);

}  // namespace db::pg
