/*
 * Gives SQL a casefold(X) function by wrapping the C++ FoldCase in an SQLite callback and
 * registering it on one connection, so that each new connection has to register it again.
 */
#include "db/sqlite/casefold.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "db/casefold.h"
#include "db/sqlite/error.h"

namespace db::sqlite {
namespace {

void CaseFoldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The text must be fetched before its byte count, because this call may convert the value and so
  // change its length.
  const unsigned char* text = sqlite3_value_text(argv[0]);
  if (text == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string folded = FoldCase(std::string_view(
      reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

}  // namespace

common::Error RegisterCaseFold(sqlite3* db) {
  const int rc = sqlite3_create_function_v2(
      db, "casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
      CaseFoldFunction, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? common::Error() : ErrorFromCode(db, rc);
}

}  // namespace db::sqlite
