// The fleet status routes: the catalogue's terminals with their newest
// stored records (kept in memory, newest/newest.h) joined with the collection's
// record of their calls (memory only) and their stores' opening hours.
#include <algorithm>
#include <unordered_map>

#include "api/fleet_time.h"
#include "api/handler.h"
#include "api/paging.h"

namespace api {

void FillTime(cashStateResponse* s, StoreTimes& times, const Time& now,
              common::Duration silent) {
  const int64_t store = s->Cash.Cash.StoreId;
  const std::vector<hours::Interval>& open = times.Open(store);
  // Asks about the single second of now, so the result is 0 or 1. This is why SilenceWindow ends
  // one second after now.
  s->StoreOpen = hours::Covered(open, now.seconds, now.seconds + 1) > 0;
  std::optional<Time> newest;
  // The newest record of any kind ends the silence; kinds without a record are skipped.
  for (const std::optional<Time>& t : s->Cash.Newest) {
    if (t && (!newest || *newest < *t)) newest = *t;
  }
  // A terminal that never stored a record gets no OpenSilence. With hours only opening time
  // counts: for a store open 9 to 18, a last record at 17:00 yesterday and now 10:00, the silence
  // is 1 + 1 = 2 hours. Without hours it is the plain difference, 17 hours, held at 0 when the
  // record's time is ahead of now.
  if (newest) {
    // The intervals are those of the silence window: older opening time
    // does not count.
    s->OpenSilence = times.HasHours(store)
                         ? hours::Covered(open, newest->seconds, now.seconds) * common::kSecond
                         : std::max<common::Duration>(0, common::Sub(now, *newest));
  }
  const std::optional<stats::CallState>& call = s->Call;
  // Needs a call that is still open and has a record younger than kDelivering; an open call that
  // has sent nothing does not count.
  s->Delivering = call && !call->closed && call->last_record &&
                  common::Sub(now, *call->last_record) < kDelivering;
  // Comes last because IsProblem is given the whole state, with the fields set above.
  s->Problem = IsProblem(*s, silent);
}

common::Error handler::silenceOf(http::Context& c, common::Duration* out,
                                 std::optional<std::string>* only) {
  cashStateRequest req;
  if (common::Error err = bind(*this, c, &req)) return err;
  // Callers that pass no only, as cashStateCounts and cashState do, ignore the choice in the body,
  // even a wrong one.
  if (only != nullptr && req.Only) {
    if (*req.Only != "problems" && *req.Only != "online" && *req.Only != "offline" &&
        *req.Only != "never") {
      return errStateBadOnly;
    }
    *only = req.Only;
  }
  *out = kDefaultSilent;
  if (req.SilentHours) {
    const double hours = *req.SilentHours;
    // Zero is refused and 8784 is still allowed. Fractions work: 1.5 gives 90 minutes.
    if (!(hours > 0 && hours <= 8784)) return errStateBadSilentHours;
    *out = static_cast<common::Duration>(hours * static_cast<double>(common::kHour));
  }
  return {};
}

common::Error handler::fleetStates(http::Context& c, cashStateListResponse* out,
                                   std::optional<std::string>* only) {
  common::Duration silent = kDefaultSilent;
  if (common::Error err = silenceOf(c, &silent, only)) return err;
  // Taken once, so every terminal is measured against the same instant, the one the answer
  // reports.
  out->Now = Time::Now();
  std::vector<db::CashNewest> cashes;
  if (common::Error err = newest_->List(c.Query("q"), &cashes)) return err;
  std::vector<db::Store> stores;
  if (common::Error err = storage_->StoreList(&stores)) return err;
  const SilenceWindow window(out->Now);
  StoreTimes times(chain_, stores, window.from, window.to);
  // Fetched once for the whole list and then searched by terminal id; a terminal without an entry
  // gets no call.
  const std::unordered_map<int64_t, stats::CallState> calls = connections_.Terminals();
  out->List.reserve(cashes.size());
  for (db::CashNewest& cash : cashes) {
    auto call = calls.find(cash.Cash.Id);
    out->List.push_back({std::move(cash), call == calls.end()
                                              ? std::nullopt
                                              : std::optional<stats::CallState>(call->second)});
    // Works on the element in the list, since cash has been moved from by now.
    FillTime(&out->List.back(), times, out->Now, silent);
  }
  out->Unknown = connections_.Unknown();
  return {};
}

common::Error handler::cashStateList(http::Context& c) {
  listPage page;
  // Read first, so bad paging is refused before the fleet is gathered.
  if (common::Error err = readListPage(c, &page)) return err;
  cashStateListResponse out;
  std::optional<std::string> only;
  if (common::Error err = fleetStates(c, &out, &only)) return err;
  // A choice of terminals selects the list as q does: the answer has its total.
  if (only) {
    // "problems" goes by the Problem flag, the other choices by the name ConnectionOf gives.
    // Erasing before sendPaged makes the pages and the total count only the chosen terminals.
    std::erase_if(out.List, [&](const cashStateResponse& s) {
      return *only == "problems" ? !s.Problem : ConnectionOf(s) != *only;
    });
    page.Given = true;
  }
  return sendPaged(c, page, &cashStateListResponse::List, out);
}

common::Error handler::cashStateCounts(http::Context& c) {
  cashStateListResponse states;
  if (common::Error err = fleetStates(c, &states)) return err;
  cashStateCountsResponse out;
  out.Now = states.Now;
  for (const cashStateResponse& s : states.List) {
    const std::string_view state = ConnectionOf(s);
    // The conditional yields the counter itself, so exactly one of the three grows per terminal
    // and their sum is the size of the list. Problems is counted apart: an offline terminal with a
    // problem adds to both.
    ++(state == "online" ? out.Online : state == "offline" ? out.Offline : out.Never);
    out.Problems += s.Problem;
  }
  out.Unknown = static_cast<int64_t>(states.Unknown.size());
  return sendJson(c, out);
}

common::Error handler::cashState(int64_t id, http::Context& c, cashStateResponse* out) {
  common::Duration silent = kDefaultSilent;
  if (common::Error err = silenceOf(c, &silent)) return err;
  const Time now = Time::Now();
  // Must come before Of, which returns the times without an error of its own.
  if (common::Error err = newest_->Load()) return err;
  db::CashNewest cash;
  if (common::Error err = storage_->CashWithStoreById(id, &cash.Cash)) return err;
  cash.Newest = newest_->Of(id);
  // StoreTimes takes a list, so the terminal's one store is wrapped in one.
  std::vector<db::Store> stores(1);
  if (common::Error err = storage_->StoreById(cash.Cash.StoreId, &stores[0])) return err;
  const SilenceWindow window(now);
  StoreTimes times(chain_, stores, window.from, window.to);
  *out = {std::move(cash), connections_.Terminal(id)};
  // Needs Cash and Call in place, so it follows the assignment of out.
  FillTime(out, times, now, silent);
  return {};
}

}  // namespace api
