/*
 * Lower-cases UTF-8 text one code point at a time and offers the same folding to SQL. SQLite calls
 * CaseFoldFunction for casefold(X); it hands the bytes to FoldCase, which maps each decoded code
 * point through one locale shared by the whole process.
 */
#include "db/casefold.h"

#include <locale.h>
#include <sqlite3.h>
#include <wctype.h>

#include "common/utf8.h"
#include "db/log.h"
#include "db/sqlite/error.h"

namespace db {
namespace {

// The C library's Unicode character tables (C.UTF-8 ships with the C
// library). Without them only ASCII letters fold, as LIKE alone does.
locale_t UnicodeCtype() {
  // Set up once, thread-safely, on first use and not freed, so the handle stays valid for later
  // calls on every connection.
  static const locale_t ctype = [] {
    locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unicode != locale_t{}) return unicode;
    Log().Warn("Локаль C.UTF-8 не найдена: поиск по каталогу различает регистр нелатинских букв");
    return newlocale(LC_CTYPE_MASK, "C", locale_t{});
  }();
  return ctype;
}

void CaseFoldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The text must be fetched before its byte count: this call may convert the value, a number for
  // example, and the count then describes the converted text.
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

std::string FoldCase(std::string_view text) {
  const locale_t ctype = UnicodeCtype();
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const size_t n = common::DecodeUtf8(text, i, &cp);
    // Stepping one byte keeps the loop moving and lets decoding resume right after the bad byte.
    if (n == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    const wint_t lower = towlower_l(static_cast<wint_t>(cp), ctype);
    common::AppendUtf8(static_cast<char32_t>(lower), &out);
    i += n;
  }
  return out;
}

common::Error RegisterCaseFold(sqlite3* db) {
  const int rc = sqlite3_create_function_v2(
      db, "casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
      CaseFoldFunction, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? common::Error() : sqlite::ErrorFromCode(db, rc);
}

}  // namespace db
