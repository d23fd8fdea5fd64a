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

const RE2& reName() {
  static const RE2 re(R"(^[^0-9\s#%?]([^#%?\n]*[^\s#%?])?$)");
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

bool CheckStoreName(std::string_view name) { return Matches(reName(), name); }

common::Error checkFormat(std::optional<std::string_view> name,
                          std::optional<std::string_view> store,
                          std::optional<std::string_view> address) {
  if (name && !Matches(reName(), *name)) return ErrCashBadName;
  if (store && !Matches(reName(), *store)) return ErrStoreBadName;
  if (address && !Matches(reAddress(), *address)) return ErrCashBadAddress;
  return {};
}

}  // namespace db
