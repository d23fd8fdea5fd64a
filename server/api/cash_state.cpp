#include "api/cash_state.h"

#include "db/json/json_writer.h"

namespace api {
namespace {

void OptionalTime(db::JsonWriter* w, const std::optional<common::Time>& t) {
  if (t) {
    w->Time(*t);
  } else {
    w->Null();
  }
}

void WriteState(db::JsonWriter* w, const cashStateResponse& v) {
  const std::optional<stats::CallState>& call = v.Call;
  w->BeginObject();
  db::WriteFields(w, v.Cash.Cash);
  w->Key("state");
  w->String(ConnectionOf(v));
  w->Key("since");
  OptionalTime(w, call ? std::optional(call->closed.value_or(call->opened)) : std::nullopt);
  w->Key("peer");
  if (call) {
    w->String(call->peer);
  } else {
    w->Null();
  }
  w->Key("last_cycle");
  OptionalTime(w, call ? call->last_cycle : std::nullopt);
  w->Key("last_record");
  OptionalTime(w, call ? call->last_record : std::nullopt);
  w->Key("clock_ahead");
  if (call && call->clock_ahead) {
    w->Int(*call->clock_ahead);
  } else {
    w->Null();
  }
  w->Key("store_open");
  w->Bool(v.StoreOpen);
  w->Key("open_silence");
  if (v.OpenSilence) {
    w->Int(*v.OpenSilence);
  } else {
    w->Null();
  }
  w->Key("delivering");
  w->Bool(v.Delivering);
  w->Key("problem");
  w->Bool(v.Problem);
  w->Key("received");
  w->BeginObject();
  for (size_t k = 0; k < db::kRecordKinds; ++k) {
    w->Key(db::kRecordKindNames[k]);
    w->Uint(call ? call->received[k] : 0);
  }
  w->EndObject();
  w->Key("newest");
  w->BeginObject();
  for (size_t k = 0; k < db::kRecordKinds; ++k) {
    w->Key(db::kRecordKindNames[k]);
    OptionalTime(w, v.Cash.Newest[k]);
  }
  w->EndObject();
  w->EndObject();
}

}  // namespace

std::string_view ConnectionOf(const cashStateResponse& s) {
  if (s.Call) return s.Call->closed ? "offline" : "online";
  for (const std::optional<common::Time>& t : s.Cash.Newest) {
    if (t) return "offline";
  }
  return "never";
}

bool IsProblem(const cashStateResponse& s, common::Duration silent) {
  if (s.Call && s.Call->clock_ahead) return true;
  if (!s.StoreOpen || s.Delivering) return false;
  if (ConnectionOf(s) != "online") return true;
  return !s.OpenSilence || *s.OpenSilence > silent;
}

common::Error WriteJson(const cashStateCountsResponse& v, std::string* out) {
  db::JsonWriter w(out);
  w.BeginObject();
  w.Key("now");
  w.Time(v.Now);
  for (const auto& [key, n] : {std::pair{"online", v.Online}, {"offline", v.Offline},
                               {"never", v.Never}, {"problems", v.Problems},
                               {"unknown", v.Unknown}}) {
    w.Key(key);
    w.Int(n);
  }
  w.EndObject();
  return {};
}

common::Error WriteJson(const cashStateResponse& v, std::string* out) {
  db::JsonWriter w(out);
  WriteState(&w, v);
  return {};
}

common::Error WriteJson(const cashStateListResponse& v, std::string* out) {
  db::JsonWriter w(out);
  w.BeginObject();
  w.Key("now");
  w.Time(v.Now);
  w.Key("list");
  w.BeginArray();
  for (const cashStateResponse& cash : v.List) WriteState(&w, cash);
  w.EndArray();
  w.Key("unknown");
  w.BeginArray();
  for (const stats::UnknownAddress& u : v.Unknown) {
    w.BeginObject();
    w.Key("address");
    w.String(u.address);
    w.Key("attempts");
    w.Uint(u.attempts);
    w.Key("last");
    w.Time(u.last);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return {};
}

}  // namespace api
