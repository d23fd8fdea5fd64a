// The format rules of terminal names, store names and terminal addresses.
//
// RE2's semantics are the rules': ^ and $ are the ends of the whole text (no
// final newline skipped), \d is an ASCII digit, \s is tab, newline, form
// feed, carriage return or space (not vertical tab), \b is an ASCII word
// boundary, and the text is matched by UTF-8 code point.
#include <re2/re2.h>

#include "db/format.h"
#include "db/types.h"

namespace db {
namespace {

// A name neither starts nor ends with white space and holds none of # % ?
// (they would cut a URL's path) nor a line break.
const RE2& reName() {
  static const RE2 re(R"(^[^\s#%?]([^#%?\n]*[^\s#%?])?$)");
  return re;
}

// A store name of digits alone is what the cash-server import names the
// store of a shop without a usable name (its shop id), and the import takes
// over a store of that name that it does not know yet; such a name is kept
// for it.
const RE2& reDigits() {
  static const RE2 re(R"(^\d+$)");
  return re;
}

const RE2& reAddress() {
  static const RE2 re(R"(^((25[0-5]|(2[0-4]|1\d|\d|)\d)\.?\b){4}$)");
  return re;
}

bool Matches(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace

bool CheckStoreName(std::string_view name) {
  return Matches(reName(), name) && !Matches(reDigits(), name);
}

common::Error checkFormat(std::optional<std::string_view> name,
                          std::optional<std::string_view> store,
                          std::optional<std::string_view> address) {
  if (name && !Matches(reName(), *name)) return ErrCashBadName;
  if (store && !CheckStoreName(*store)) return ErrStoreBadName;
  if (address && !Matches(reAddress(), *address)) return ErrCashBadAddress;
  return {};
}

}  // namespace db
