// Lists that page. The routes with a per-terminal list (the statistics'
// "cashs", the fleet state's "list") take four optional body members:
//   limit   the page's size, an integer from 1 to 10000 (absent: the rest);
//   offset  the elements skipped, an integer >= 0 (absent: 0);
//   sort    the JSON name of an element's field, "-" before it for
//           descending order; a field of a nested object by its dotted
//           path ("document.duration_avg", "received.ad", "newest.session"; the
//           fleet state's "newest" alone by its newest time of any kind). Texts
//           compare by their case-folded form, null before every value;
//           ties (and equal values) are ordered by terminal id, so pages
//           are stable. Absent: the list's own order;
//   q       a text the terminal's name must contain, letters of every
//           alphabet in either case (db::FoldCase, as the catalogue's
//           filter).
// With any of them the answer carries "total" (the elements left by q,
// before the page is cut) after its other members. Without any, the answer
// is the route's full one, unchanged. The overall figures beside the list
// are never paged.
//
// Thread safety: the field tables are immutable once built (on first use);
// everything else belongs to one request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/cash_state.h"
#include "api/handler.h"
#include "common/error.h"
#include "common/int128.h"
#include "db/types.h"
#include "http/http.h"

namespace api {

inline constexpr int64_t kMaxPageLimit = 10000;

// The paging members of a request body.
struct listPage {
  bool Given = false;            // any member given (not absent nor null)
  std::optional<int64_t> Limit;  // limit
  int64_t Offset = 0;            // offset
  std::string Sort;              // sort, without its "-"; empty: none
  bool Descending = false;       // sort began with "-"
  std::string Q;                 // q, case-folded
};

// Reads the paging members of the request's body (the route binds its own
// members separately). Absent or null members are not given. Errors:
// errListBadLimit, errListBadOffset, errListBadSort (not a text),
// errListBadQuery, and the body's own binding errors.
common::Error readListPage(const http::Context& c, listPage* out);

// A value a list is ordered by: null, a number (integers, times as
// nanoseconds, booleans as 0 and 1), a fraction, a case-folded text.
using sortValue = std::variant<std::monostate, common::Int128, double, std::string>;

// A field an element of type T can be ordered by.
template <class T>
struct sortField {
  std::string Path;
  std::function<sortValue(const T&)> Of;
};

// The fields of the per-terminal elements.
const std::vector<sortField<db::BaseAdStatsWithCash>>& SortFields(const db::BaseAdStatsWithCash*);
const std::vector<sortField<db::BaseDocumentStatsWithCash>>& SortFields(
    const db::BaseDocumentStatsWithCash*);
const std::vector<sortField<db::BaseInterventionStatsWithCash>>& SortFields(
    const db::BaseInterventionStatsWithCash*);
const std::vector<sortField<db::BasePositionStatsWithCash>>& SortFields(
    const db::BasePositionStatsWithCash*);
const std::vector<sortField<db::BaseSessionStatsWithCash>>& SortFields(
    const db::BaseSessionStatsWithCash*);
const std::vector<sortField<cashStateResponse>>& SortFields(const cashStateResponse*);

// The terminal of an element.
inline const db::CashWithStore& CashOf(const db::BaseAdStatsWithCash& v) { return v.Cash; }
inline const db::CashWithStore& CashOf(const db::BaseDocumentStatsWithCash& v) { return v.Cash; }
inline const db::CashWithStore& CashOf(const db::BaseInterventionStatsWithCash& v) {
  return v.Cash;
}
inline const db::CashWithStore& CashOf(const db::BasePositionStatsWithCash& v) { return v.Cash; }
inline const db::CashWithStore& CashOf(const db::BaseSessionStatsWithCash& v) { return v.Cash; }
inline const db::CashWithStore& CashOf(const cashStateResponse& v) { return v.Cash.Cash; }

namespace internal {

// The positions, in the list, of the page's elements in page order, and
// the count left by q in *total. cash(i) is the terminal of element i;
// key(i) its value of the sort field (only called when p.Sort is given).
std::vector<size_t> PageOrder(const listPage& p, size_t n,
                              const std::function<const db::CashWithStore&(size_t)>& cash,
                              const std::function<sortValue(size_t)>& key, int64_t* total);

template <class T>
const T& Deref(const T& v) {
  return v;
}
template <class T>
const T& Deref(const std::shared_ptr<T>& v) {
  static const T empty{};
  return v ? *v : empty;
}

}  // namespace internal

// Filters, orders and cuts *list as p says, leaving the count after the
// filter in *total; errListBadSort when the sort field is not one of the
// element's.
template <class E>
common::Error PageList(const listPage& p, std::vector<E>* list, int64_t* total) {
  using T = std::decay_t<decltype(internal::Deref(std::declval<const E&>()))>;
  std::function<sortValue(size_t)> key;
  if (!p.Sort.empty()) {
    const sortField<T>* field = nullptr;
    for (const sortField<T>& f : SortFields(static_cast<const T*>(nullptr))) {
      if (f.Path == p.Sort) field = &f;
    }
    if (field == nullptr) return errListBadSort;
    key = [&, field](size_t i) { return field->Of(internal::Deref((*list)[i])); };
  }
  const std::vector<size_t> order = internal::PageOrder(
      p, list->size(),
      [&](size_t i) -> const db::CashWithStore& { return CashOf(internal::Deref((*list)[i])); },
      key, total);
  std::vector<E> page;
  page.reserve(order.size());
  for (size_t i : order) page.push_back(std::move((*list)[i]));
  *list = std::move(page);
  return {};
}

// An answer with its list paged: value's JSON object with "total" after
// its members.
template <class T>
struct pagedResponse {
  const T& Value;
  int64_t Total = 0;
};

template <class T>
common::Error WriteJson(const pagedResponse<T>& v, std::string* out) {
  std::string text;
  if (common::Error err = WriteJson(v.Value, &text)) return err;
  if (text.empty() || text.back() != '}') return common::Error::New("paging: not an object");
  text.pop_back();
  if (text.back() != '{') text += ',';
  text += "\"total\":" + std::to_string(v.Total) + "}";
  *out += text;
  return {};
}

// Answers out, or, when the request gave paging members (api/paging.h),
// out with its list paged and the total.
template <class T, class E>
common::Error sendPaged(http::Context& c, const listPage& page, std::vector<E> T::*list, T& out) {
  if (!page.Given) return sendJson(c, out);
  int64_t total = 0;
  if (common::Error err = PageList(page, &(out.*list), &total)) return err;
  return sendJson(c, pagedResponse<T>{out, total});
}

}  // namespace api
