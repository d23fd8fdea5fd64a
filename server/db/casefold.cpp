#include "db/casefold.h"

#include <locale.h>
#include <wctype.h>

#include "common/utf8.h"
#include "logger/logger.h"

namespace db {
namespace {

// The catalogue's searches run over either storage; their one warning has
// a logger of its own.
const logger::Logger& CatalogueLog() {
  static const logger::Logger log("Catalogue");
  return log;
}

// The C library's Unicode character tables (C.UTF-8 ships with the C
// library). Without them only ASCII letters fold, as LIKE alone does.
locale_t UnicodeCtype() {
  static const locale_t ctype = [] {
    locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unicode != locale_t{}) return unicode;
    CatalogueLog().Warn("Локаль C.UTF-8 не найдена: поиск по каталогу различает регистр нелатинских букв");
    return newlocale(LC_CTYPE_MASK, "C", locale_t{});
  }();
  return ctype;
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

}  // namespace db
