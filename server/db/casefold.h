// Letter case in the catalogue's searches. SQLite's LIKE ignores the case
// of ASCII letters only, so "сим" would not find "Сим". The catalogue
// filters compare the folded column with the folded pattern instead
// (SQLite's SQL function casefold, db/sqlite/casefold.h, is FoldCase): both
// sides lower-cased for every alphabet, the pattern's '%' and '_' untouched.
#pragma once

#include <string>
#include <string_view>

namespace db {

// text with every letter lower-cased by Unicode's simple case mapping, one
// code point for one, so a '_' of a LIKE pattern still stands for exactly
// one character. Bytes that are not valid UTF-8 are kept as they are.
std::string FoldCase(std::string_view text);

}  // namespace db
