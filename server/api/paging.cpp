/*
 * Reads the paging members of a request and works out which elements of a per-terminal list make
 * up the page. Each element type has a table of sort fields, whose getters turn a member into a
 * sortValue; the tables are built on first use and shared by later requests. PageList looks the
 * requested path up in such a table and hands the getter to PageOrder, which filters, sorts and
 * cuts positions, so elements are moved only once the page is known.
 */
#include "api/paging.h"

#include <algorithm>
#include <numeric>

#include "api/handler.h"
#include "db/casefold.h"
#include "db/stats/blocks.h"

namespace api {
namespace {

// Integers of either sign and width share one 128-bit alternative, so an int64 and a uint64
// compare by value without wrapping.
sortValue Value(int64_t v) { return common::Int128{v}; }
sortValue Value(uint64_t v) { return common::Int128{v}; }
sortValue Value(common::Int128 v) { return v; }
sortValue Value(double v) { return v; }
sortValue Value(bool v) { return common::Int128{v ? 1 : 0}; }
// Folded here so that the sort ignores case without folding again at each comparison.
sortValue Value(const std::string& v) { return db::FoldCase(v); }
sortValue Value(std::string_view v) { return db::FoldCase(v); }
// Seconds and nanoseconds become one number, 2 s and 5 ns being 2000000005; 128 bits leave room
// for the multiplication.
sortValue Value(const common::Time& t) { return common::Int128{t.seconds} * 1000000000 + t.nanos; }
template <class T>
sortValue Value(const std::optional<T>& v) {
  // An empty optional becomes the variant's first alternative, which is what puts null before
  // every value.
  return v ? Value(*v) : sortValue{};
}

// The terminal's fields, named as db::WriteFields writes them; get(element)
// gives the terminal.
template <class T, class Get>
void AddCashFields(std::vector<sortField<T>>* out, Get get) {
  // get is captured by copy in each getter, because the table outlives this call.
  out->push_back({"id", [get](const T& v) { return Value(get(v).Id); }});
  out->push_back({"name", [get](const T& v) { return Value(get(v).Name); }});
  out->push_back({"storeid", [get](const T& v) { return Value(get(v).StoreId); }});
  out->push_back({"address", [get](const T& v) { return Value(get(v).Address); }});
  out->push_back({"store", [get](const T& v) { return Value(get(v).Store); }});
}

// The values of block B under prefix; get(element) gives the block. Sets
// nest as their JSON objects do ("document.duration_avg"). The getter is type-erased
// so that a set's own table instantiates this function once, not once per
// level of nesting the member types would allow.
template <class T, db::StatBlock B>
void AddBlockFields(std::vector<sortField<T>>* out, const std::string& prefix,
                    std::function<const B&(const T&)> get) {
  // The first callback takes plain members and adds a getter; the second takes members that are
  // blocks themselves and descends into them.
  db::ForEachBlockField<B>(
      [&](const db::BlockField<B>& f, auto m) {
        out->push_back(
            {prefix + std::string(f.json), [get, m](const T& v) { return Value(get(v).*m); }});
      },
      [&](const db::BlockField<B>& f, auto m) {
        using Set = typename db::MemberType<decltype(m)>::type;
        // The nested getter goes through the outer one and returns a reference into the element,
        // so no block is copied. With the prefix "document." a member "duration_avg" gets the path
        // "document.duration_avg".
        AddBlockFields<T, Set>(out, prefix + std::string(f.json) + ".",
                               [get, m](const T& v) -> const Set& { return get(v).*m; });
      });
}

// The fields of a per-terminal row of block B: the block's, then the
// terminal's.
template <class T, db::StatBlock B>
std::vector<sortField<T>> RowFields() {
  std::vector<sortField<T>> out;
  // The row derives from its block, so the element itself serves as the block and its fields need
  // no prefix.
  AddBlockFields<T, B>(&out, "", [](const T& v) -> const B& { return v; });
  AddCashFields<T>(&out, [](const T& v) -> const db::CashWithStore& { return v.Cash; });
  return out;
}

std::vector<sortField<cashStateResponse>> StateFields() {
  using S = cashStateResponse;
  std::vector<sortField<S>> out;
  AddCashFields<S>(&out, [](const S& v) -> const db::CashWithStore& { return v.Cash.Cash; });
  // Gives null for a terminal without a call, so such terminals come first in ascending order of
  // these fields.
  const auto call = [](const S& v, auto get) -> sortValue {
    return v.Call ? Value(get(*v.Call)) : sortValue{};
  };
  out.push_back({"state", [](const S& v) { return Value(ConnectionOf(v)); }});
  // The time the present state began: when the call closed, or when it opened if it has not
  // closed.
  out.push_back({"since", [](const S& v) {
                   return v.Call ? Value(v.Call->closed.value_or(v.Call->opened)) : sortValue{};
                 }});
  out.push_back({"peer", [call](const S& v) {
                   return call(v, [](const stats::CallState& c) { return c.peer; });
                 }});
  out.push_back({"last_cycle", [call](const S& v) {
                   return call(v, [](const stats::CallState& c) { return c.last_cycle; });
                 }});
  out.push_back({"last_record", [call](const S& v) {
                   return call(v, [](const stats::CallState& c) { return c.last_record; });
                 }});
  out.push_back({"clock_ahead", [call](const S& v) {
                   return call(v, [](const stats::CallState& c) { return c.clock_ahead; });
                 }});
  out.push_back({"store_open", [](const S& v) { return Value(v.StoreOpen); }});
  out.push_back({"open_silence", [](const S& v) { return Value(v.OpenSilence); }});
  out.push_back({"delivering", [](const S& v) { return Value(v.Delivering); }});
  out.push_back({"problem", [](const S& v) { return Value(v.Problem); }});
  // The object "newest" orders by its newest time of any kind.
  out.push_back({"newest", [](const S& v) {
                   // Stays empty when the terminal has no record of any kind, and then orders as
                   // null.
                   std::optional<common::Time> newest;
                   for (const std::optional<common::Time>& t : v.Cash.Newest) {
                     if (t && (!newest || *newest < *t)) newest = *t;
                   }
                   return Value(newest);
                 }});
  // One pair of paths for each record kind. k is captured by value, since the getters run long
  // after the loop has ended.
  for (size_t k = 0; k < db::kRecordKinds; ++k) {
    const std::string kind(db::kRecordKindNames[k]);
    // A terminal without a call has received nothing, as its JSON says.
    out.push_back({"received." + kind,
                   [k](const S& v) { return Value(v.Call ? v.Call->received[k] : uint64_t{0}); }});
    out.push_back({"newest." + kind, [k](const S& v) { return Value(v.Cash.Newest[k]); }});
  }
  return out;
}

// A member of the body that must be an integer of [min, max].
common::Error ReadBounded(const nlohmann::json& body, const char* key, int64_t min, int64_t max,
                          const common::Error& bad, std::optional<int64_t>* out) {
  // An absent or null member leaves *out unset, which is how the caller tells it from a given
  // value.
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  // A number written with a fraction, such as 5.0, is refused too, as the parser does not store it
  // as an integer.
  if (!it->is_number_integer()) return bad;
  // Non-negative JSON integers are read as unsigned, beyond int64 too.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(max)) return bad;
  const int64_t v = it->get<int64_t>();
  if (v < min || v > max) return bad;
  *out = v;
  return {};
}

// A member of the body that must be a text.
common::Error ReadText(const nlohmann::json& body, const char* key, const common::Error& bad,
                       std::optional<std::string>* out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) return bad;
  *out = it->get<std::string>();
  return {};
}

}  // namespace

// Resets *out before reading, so a request without a body or with one that is not an object gives
// the defaults and counts as unpaged. On an error *out may be partly filled.
common::Error readListPage(const http::Context& c, listPage* out) {
  *out = {};
  std::optional<nlohmann::json> body;
  if (common::Error err = c.BindJson(&body)) return bindError(err);
  if (!body || !body->is_object()) return {};
  std::optional<int64_t> limit, offset;
  std::optional<std::string> sort, q;
  if (common::Error err = ReadBounded(*body, "limit", 1, kMaxPageLimit, errListBadLimit, &limit)) {
    return err;
  }
  if (common::Error err = ReadBounded(*body, "offset", 0, std::numeric_limits<int64_t>::max(),
                                      errListBadOffset, &offset)) {
    return err;
  }
  if (common::Error err = ReadText(*body, "sort", errListBadSort, &sort)) return err;
  if (common::Error err = ReadText(*body, "q", errListBadQuery, &q)) return err;
  // Tests presence, not content: an empty q filters nothing but still makes the answer a paged one
  // with its total.
  out->Given = limit || offset || sort || q;
  out->Limit = limit;
  out->Offset = offset.value_or(0);
  if (sort) {
    // "-name" gives the field "name" in descending order. Both "" and "-" leave no field name and
    // are refused below; whether the field exists is checked later, in PageList.
    out->Descending = sort->starts_with('-');
    out->Sort = sort->substr(out->Descending ? 1 : 0);
    if (out->Sort.empty()) return errListBadSort;
  }
  if (q) out->Q = db::FoldCase(*q);
  return {};
}

const std::vector<sortField<db::BaseAdStatsWithCash>>& SortFields(const db::BaseAdStatsWithCash*) {
  // Built once, on the first call, and returned by reference from then on; PageList keeps a
  // pointer into it while it sorts.
  static const auto fields = RowFields<db::BaseAdStatsWithCash, db::BaseAdStats>();
  return fields;
}
const std::vector<sortField<db::BaseDocumentStatsWithCash>>& SortFields(
    const db::BaseDocumentStatsWithCash*) {
  static const auto fields = RowFields<db::BaseDocumentStatsWithCash, db::BaseDocumentStats>();
  return fields;
}
const std::vector<sortField<db::BaseInterventionStatsWithCash>>& SortFields(
    const db::BaseInterventionStatsWithCash*) {
  static const auto fields =
      RowFields<db::BaseInterventionStatsWithCash, db::BaseInterventionStats>();
  return fields;
}
const std::vector<sortField<db::BasePositionStatsWithCash>>& SortFields(
    const db::BasePositionStatsWithCash*) {
  static const auto fields = RowFields<db::BasePositionStatsWithCash, db::BasePositionStats>();
  return fields;
}
const std::vector<sortField<db::BaseSessionStatsWithCash>>& SortFields(
    const db::BaseSessionStatsWithCash*) {
  static const auto fields = RowFields<db::BaseSessionStatsWithCash, db::BaseSessionStats>();
  return fields;
}
const std::vector<sortField<cashStateResponse>>& SortFields(const cashStateResponse*) {
  static const auto fields = StateFields();
  return fields;
}

namespace internal {

// Works on positions alone, in the order filter, count, sort, cut. The total must be taken before
// the cut, and the sort must see all the filtered elements, or pages would not fit together.
std::vector<size_t> PageOrder(const listPage& p, size_t n,
                              const std::function<const db::CashWithStore&(size_t)>& cash,
                              const std::function<sortValue(size_t)>& key, int64_t* total) {
  std::vector<size_t> order;
  order.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // p.Q is already folded, so only the name is folded here. The match may be anywhere in the
    // name.
    if (p.Q.empty() || db::FoldCase(cash(i).Name).find(p.Q) != std::string::npos) {
      order.push_back(i);
    }
  }
  *total = static_cast<int64_t>(order.size());
  if (!p.Sort.empty()) {
    // Each key is computed once, ahead of the sort, not at every comparison. The vector has n
    // places so that it can be indexed by list position, though only those left by the filter are
    // filled.
    std::vector<sortValue> keys(n);
    for (size_t i : order) keys[i] = key(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      // Descending order swaps the operands, so null comes last there. Equal keys fall through to
      // the id, which ascends in both directions.
      if (keys[a] != keys[b]) return p.Descending ? keys[b] < keys[a] : keys[a] < keys[b];
      return cash(a).Id < cash(b).Id;
    });
  }
  // An offset past the end is clamped and gives an empty page, not an error.
  const size_t from = std::min<size_t>(order.size(), static_cast<size_t>(p.Offset));
  // With 25 elements left, offset 20 and limit 10 the page runs from 20 to 25. The sum cannot
  // overflow, since from is at most the list's size and readListPage bounds the limit.
  const size_t to =
      p.Limit ? std::min<size_t>(order.size(), from + static_cast<size_t>(*p.Limit)) : order.size();
  return {order.begin() + static_cast<std::ptrdiff_t>(from),
          order.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace internal

}  // namespace api
