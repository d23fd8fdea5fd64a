/*
 * Converts between the storage's C++ types and the texts PostgreSQL exchanges, one overload pair
 * per type. Most integer-like reads go through ColumnInt64 and then narrow or check the range, so
 * a bad value becomes an error naming the column instead of a wrapped number. The ParamOf
 * overloads write texts that their ReadColumn counterparts accept, and the two must change
 * together.
 */
#include "db/postgres/values.h"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

#include "common/parse.h"
#include "db/postgres/storage.h"
#include "db/stored_hours.h"

namespace db::pg {
namespace {

using common::Error;

// Quotes the raw text in the message, or the word NULL, so that a null column can be told from an
// unreadable one.
Error CannotRead(const Row& row, int column, std::string_view as) {
  std::string text = "невозможно прочитать столбец \"";
  text.append(row.Name(column));
  text.append("\" (");
  text.append(row.IsNull(column) ? std::string_view("NULL") : row.Text(column));
  text.append(") как ");
  text.append(as);
  return Error::New(std::move(text));
}

// The whole text must be consumed: "12.0" stops at the point and fails. By then *out may already
// hold 12, so callers must not use it after false.
bool ColumnInt64(const Row& row, int column, int64_t* out) {
  if (row.IsNull(column)) return false;
  const std::string_view text = row.Text(column);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Parses at 64 bits first and then checks the range of T: 3000000000 fails for int32_t and fits
// uint32_t, while -1 does the reverse. *out is untouched on failure.
template <class T>
Error ReadRanged(const Row& row, int column, T* out, std::string_view as) {
  int64_t v = 0;
  if (!ColumnInt64(row, column, &v) || !std::in_range<T>(v)) return CannotRead(row, column, as);
  *out = static_cast<T>(v);
  return {};
}

}  // namespace

Error ReadColumn(const Row& row, int column, int64_t* out) {
  if (!ColumnInt64(row, column, out)) return CannotRead(row, column, "целое число");
  return {};
}

Error ReadColumn(const Row& row, int column, int32_t* out) {
  return ReadRanged(row, column, out, "32-битное целое число");
}

Error ReadColumn(const Row& row, int column, uint32_t* out) {
  return ReadRanged(row, column, out, "32-битное целое число без знака");
}

// Stored values are signed, so a negative one is an error here; the cast would otherwise turn -1
// into the largest uint64_t.
Error ReadColumn(const Row& row, int column, uint64_t* out) {
  int64_t v = 0;
  if (!ColumnInt64(row, column, &v) || v < 0) {
    return CannotRead(row, column, "целое число без знака");
  }
  *out = static_cast<uint64_t>(v);
  return {};
}

Error ReadColumn(const Row& row, int column, common::Int128* out) {
  if (!row.IsNull(column)) {
    if (std::optional<common::Int128> v = common::ParseInt128(row.Text(column))) {
      *out = *v;
      return {};
    }
  }
  return CannotRead(row, column, "целое число");
}

// Accepts exactly 0 and 1; 2 or PostgreSQL's own boolean text "t" is an error.
Error ReadColumn(const Row& row, int column, bool* out) {
  int64_t v = 0;
  if (!ColumnInt64(row, column, &v) || (v != 0 && v != 1)) {
    return CannotRead(row, column, "логическое значение");
  }
  *out = v == 1;
  return {};
}

Error ReadColumn(const Row& row, int column, double* out) {
  if (!row.IsNull(column)) {
    const std::string_view text = row.Text(column);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    if (ec == std::errc() && ptr == end && !text.empty()) return {};
  }
  return CannotRead(row, column, "число");
}

// Has no null check, so a NULL is not reported as an error; a field that must tell NULL from text
// uses NullString.
Error ReadColumn(const Row& row, int column, std::string* out) {
  out->assign(row.Text(column));
  return {};
}

// Only NULL is an error here. ParseDb's result is stored as it comes, with no check that the text
// was a valid time.
Error ReadColumn(const Row& row, int column, common::Time* out) {
  if (row.IsNull(column)) return CannotRead(row, column, "момент времени");
  *out = common::ParseDb(row.Text(column));
  return {};
}

Error ReadColumn(const Row& row, int column, NullString* out) {
  out->Valid = !row.IsNull(column);
  out->String.assign(row.Text(column));
  return {};
}

// NULL is a normal value here, unlike in the int64_t overload, which still rejects malformed text
// for this one.
Error ReadColumn(const Row& row, int column, std::optional<int64_t>* out) {
  if (row.IsNull(column)) {
    out->reset();
    return {};
  }
  int64_t v = 0;
  if (Error err = ReadColumn(row, column, &v)) return err;
  *out = v;
  return {};
}

Error ReadColumn(const Row&, int, std::vector<DocumentPayment>*) {
  return Error::New("список платежей не хранится в столбце");
}

Error ParamOf(int64_t v, Param* out) {
  *out = std::to_string(v);
  return {};
}
Error ParamOf(int32_t v, Param* out) { return ParamOf(static_cast<int64_t>(v), out); }
Error ParamOf(uint32_t v, Param* out) { return ParamOf(static_cast<int64_t>(v), out); }

// The limit is 9223372036854775807; one more is refused, since the cast would store it as a
// negative number that the uint64_t read rejects.
Error ParamOf(uint64_t v, Param* out) {
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    std::string text = "значение ";
    text += std::to_string(v);
    text += " не помещается в целое число базы данных";
    return Error::New(std::move(text));
  }
  return ParamOf(static_cast<int64_t>(v), out);
}

Error ParamOf(bool v, Param* out) {
  *out = std::string(1, v ? '1' : '0');
  return {};
}

Error ParamOf(double v, Param* out) {
  // The shortest text that reads back as the same double takes at most 24 characters, so to_chars
  // cannot run out of room and ec needs no check.
  std::array<char, 32> buf;
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  *out = std::string(buf.data(), ptr);
  return {};
}

Error ParamOf(const std::string& v, Param* out) {
  *out = v;
  return {};
}

Error ParamOf(const common::Time& v, Param* out) {
  *out = common::FormatDb(v);
  return {};
}

// Valid alone decides: an empty but valid string is sent as empty text, and String is ignored when
// Valid is false.
Error ParamOf(const NullString& v, Param* out) {
  if (v.Valid) {
    *out = v.String;
  } else {
    out->reset();
  }
  return {};
}

Error ParamOf(const std::vector<DocumentPayment>&, Param*) {
  return Error::New("список платежей не хранится в столбце");
}

// ReadStoredHours takes the logger and returns a value, not an Error, so text it cannot use does
// not fail the reading of the row.
Error ReadColumn(const Row& row, int column, std::optional<hours::OpeningHours>* out) {
  if (row.IsNull(column)) {
    out->reset();
    return {};
  }
  *out = ReadStoredHours(row.Text(column), PgLog());
  return {};
}

Error ParamOf(const std::optional<hours::OpeningHours>& v, Param* out) {
  *out = StoredHoursText(v);
  return {};
}

}  // namespace db::pg
