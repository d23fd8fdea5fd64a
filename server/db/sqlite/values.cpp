/*
 * Converts between SQLite values and the C++ types of record fields; the field's type alone picks
 * the overload. Each reader switches on the type stored in the current row, not on the column's
 * declaration, and the integer readers share ColumnInt64 before checking their own range. A value
 * that does not fit ends in CannotRead, whose message gives the column, the type found and the
 * type wanted. The BindParam overloads go the other way, reducing each field to an integer,
 * double, text or NULL binding.
 */
#include "db/sqlite/values.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "common/parse.h"
#include "db/sqlite/log.h"
#include "db/stored_hours.h"

namespace db {
namespace {

using common::Error;

const char* TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

Error CannotRead(const sqlite::Row& row, int column, std::string_view as) {
  std::string text = "невозможно прочитать столбец \"";
  text.append(row.Name(column));
  text.append("\" (");
  text.append(TypeName(row.Type(column)));
  text.append(") как ");
  text.append(as);
  return Error::New(std::move(text));
}

// Reads a column as a signed 64-bit integer, accepting integral REAL values
// and decimal TEXT. Returns false when the value is no such integer.
bool ColumnInt64(const sqlite::Row& row, int column, int64_t* out) {
  switch (row.Type(column)) {
    case SQLITE_INTEGER:
      *out = row.Int64(column);
      return true;
    case SQLITE_FLOAT: {
      // The checks come before the cast, because converting an out-of-range double to an integer
      // is undefined. 3.0 gives 3, while 3.5, NaN and infinity are refused; -2^63 passes, being
      // exactly the smallest int64_t.
      double d = row.Double(column);
      // 2^63 is exactly representable; values at or above it do not fit.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
          d >= 9223372036854775808.0) {
        return false;
      }
      *out = static_cast<int64_t>(d);
      return true;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      std::string_view text = row.Text(column);
      const char* begin = text.data();
      const char* end = begin + text.size();
      // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over: "+12"
      // reads as 12.
      if (begin != end && *begin == '+') ++begin;
      auto [ptr, ec] = std::from_chars(begin, end, *out);
      // The whole text must be used up: "12a" stops before the end, " 12" fails on the space, and
      // a lone "+" leaves nothing to parse.
      return ec == std::errc() && ptr == end && begin != end;
    }
    default:
      return false;
  }
}

template <class T>
Error ReadRanged(const sqlite::Row& row, int column, T* out, std::string_view as) {
  int64_t v = 0;
  // std::in_range compares by value, without sign conversion: for uint32_t both -1 and 4294967296
  // are refused. *out is written only after the check.
  if (!ColumnInt64(row, column, &v) || !std::in_range<T>(v)) return CannotRead(row, column, as);
  *out = static_cast<T>(v);
  return {};
}

}  // namespace

Error ReadColumn(const sqlite::Row& row, int column, int64_t* out) {
  if (!ColumnInt64(row, column, out)) return CannotRead(row, column, "целое число");
  return {};
}

Error ReadColumn(const sqlite::Row& row, int column, int32_t* out) {
  return ReadRanged(row, column, out, "32-битное целое число");
}

Error ReadColumn(const sqlite::Row& row, int column, uint32_t* out) {
  return ReadRanged(row, column, out, "32-битное целое число без знака");
}

// Reads through the signed form, so the largest value accepted is 2^63 - 1, the same limit that
// BindParam sets for uint64_t.
Error ReadColumn(const sqlite::Row& row, int column, uint64_t* out) {
  int64_t v = 0;
  if (!ColumnInt64(row, column, &v) || v < 0) {
    return CannotRead(row, column, "целое число без знака");
  }
  *out = static_cast<uint64_t>(v);
  return {};
}

Error ReadColumn(const sqlite::Row& row, int column, common::Int128* out) {
  int64_t v = 0;
  // TEXT is parsed at full width and has no second try through ColumnInt64; a text ParseInt128
  // refuses goes straight to the error. INTEGER and integral REAL take the other branch.
  if (row.Type(column) == SQLITE_TEXT) {
    if (std::optional<common::Int128> wide = common::ParseInt128(row.Text(column))) {
      *out = *wide;
      return {};
    }
  } else if (ColumnInt64(row, column, &v)) {
    *out = v;
    return {};
  }
  return CannotRead(row, column, "целое число");
}

Error ReadColumn(const sqlite::Row& row, int column, bool* out) {
  int type = row.Type(column);
  if (type == SQLITE_TEXT) {
    static constexpr std::array<std::string_view, 6> kTrue = {"1",    "t",    "T",
                                                              "TRUE", "true", "True"};
    static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                               "FALSE", "false", "False"};
    std::string_view text = row.Text(column);
    // The match is exact, with no trimming or case folding: "True" is accepted, "tRUE" is not.
    for (std::string_view t : kTrue) {
      if (text == t) {
        *out = true;
        return {};
      }
    }
    for (std::string_view f : kFalse) {
      if (text == f) {
        *out = false;
        return {};
      }
    }
    return CannotRead(row, column, "логическое значение");
  }
  int64_t v = 0;
  // The type is tested first because ColumnInt64 would also parse a BLOB holding a digit. What
  // remains must be exactly 0 or 1, so 1.0 is true and 2 is an error.
  if ((type != SQLITE_INTEGER && type != SQLITE_FLOAT) || !ColumnInt64(row, column, &v) ||
      (v != 0 && v != 1)) {
    return CannotRead(row, column, "логическое значение");
  }
  *out = v == 1;
  return {};
}

Error ReadColumn(const sqlite::Row& row, int column, double* out) {
  switch (row.Type(column)) {
    // Integers beyond 2^53 in magnitude may be rounded here, as a double cannot hold them all.
    case SQLITE_INTEGER:
      *out = static_cast<double>(row.Int64(column));
      return {};
    case SQLITE_FLOAT:
      *out = row.Double(column);
      return {};
    case SQLITE_TEXT: {
      std::string_view text = row.Text(column);
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
      // As for integers, the number must fill the text: "12.5" is read, "12.5x" is an error.
      if (ec == std::errc() && ptr == text.data() + text.size() && !text.empty()) return {};
      break;
    }
    default:
      break;
  }
  return CannotRead(row, column, "число");
}

Error ReadColumn(const sqlite::Row& row, int column, std::string* out) {
  switch (row.Type(column)) {
    // NULL and an empty text give the same result here; a field that must tell them apart uses
    // NullString.
    case SQLITE_NULL:
      out->clear();
      return {};
    case SQLITE_INTEGER:
      *out = std::to_string(row.Int64(column));
      return {};
    case SQLITE_FLOAT: {
      std::array<char, 32> buf;
      // Without a precision, std::to_chars writes the shortest text that reads back as the same
      // double, at most 24 characters, so the buffer is large enough. 0.1 gives "0.1".
      auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), row.Double(column));
      out->assign(buf.data(), ec == std::errc() ? ptr : buf.data());
      return {};
    }
    default:
      out->assign(row.Text(column));
      return {};
  }
}

Error ReadColumn(const sqlite::Row& row, int column, common::Time* out) {
  switch (row.Type(column)) {
    case SQLITE_TEXT:
      *out = common::ParseDb(row.Text(column));
      return {};
    case SQLITE_INTEGER:
      *out = common::FromDbInteger(row.Int64(column));
      return {};
    // REAL, BLOB and NULL are errors here, whereas a TEXT value never is.
    default:
      return CannotRead(row, column, "момент времени");
  }
}

Error ReadColumn(const sqlite::Row& row, int column, NullString* out) {
  if (row.Type(column) == SQLITE_TEXT) {
    out->String.assign(row.Text(column));
    out->Valid = true;
  } else {
    // Both fields are reset, so a record reused between rows does not carry over the previous
    // text.
    out->String.clear();
    out->Valid = false;
  }
  return {};
}

Error BindParam(sqlite::Statement* st, int index, int64_t v) { return st->BindInt64(index, v); }

Error BindParam(sqlite::Statement* st, int index, int32_t v) { return st->BindInt64(index, v); }

// Every 32-bit value, signed or not, fits in 64 signed bits, so these overloads need no range
// check.
Error BindParam(sqlite::Statement* st, int index, uint32_t v) { return st->BindInt64(index, v); }

Error BindParam(sqlite::Statement* st, int index, uint64_t v) {
  // Checked before the cast, which would turn 2^63 into a negative number in the database.
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Error::New("значение " + std::to_string(v) + " параметра " +
                      std::string(st->ParameterName(index)) +
                      " не помещается в целое число базы данных");
  }
  return st->BindInt64(index, static_cast<int64_t>(v));
}

Error BindParam(sqlite::Statement* st, int index, bool v) {
  return st->BindInt64(index, v ? 1 : 0);
}

Error BindParam(sqlite::Statement* st, int index, double v) { return st->BindDouble(index, v); }

Error BindParam(sqlite::Statement* st, int index, const std::string& v) {
  return st->BindText(index, v);
}

Error BindParam(sqlite::Statement* st, int index, const common::Time& v) {
  return st->BindText(index, common::FormatDb(v));
}

Error BindParam(sqlite::Statement* st, int index, const NullString& v) {
  return v.Valid ? st->BindText(index, v.String) : st->BindNull(index);
}

common::Error ReadColumn(const sqlite::Row& row, int column, std::optional<int64_t>* out) {
  // Only NULL means absent. Any other value goes through the int64_t reader and can fail, in which
  // case *out keeps its former content.
  if (row.Type(column) == SQLITE_NULL) {
    out->reset();
    return {};
  }
  int64_t v = 0;
  if (common::Error err = ReadColumn(row, column, &v)) return err;
  *out = v;
  return {};
}

Error ReadColumn(const sqlite::Row& row, int column, std::optional<hours::OpeningHours>* out) {
  if (row.Type(column) != SQLITE_TEXT) {
    out->reset();
    return {};
  }
  *out = ReadStoredHours(row.Text(column), Log());
  return {};
}

Error BindParam(sqlite::Statement* st, int index, const std::optional<hours::OpeningHours>& v) {
  // No hours are stored as NULL, which the reader above gives back as nullopt.
  const std::optional<std::string> text = StoredHoursText(v);
  return text ? st->BindText(index, *text) : st->BindNull(index);
}

}  // namespace db
