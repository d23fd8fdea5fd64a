// JSON of the statistics results. Embedded blocks are flattened: a block
// writes its members into the object of the record that embeds it, in the
// order of its block table (db/stats/blocks.h). Maps are written in
// ascending byte order of their keys.
#include "db/json/json.h"
#include "db/json/json_writer.h"
#include "db/stats/blocks.h"

namespace db {
namespace {

// A block's members in the order of its table; a set is an object under
// its key.
template <StatBlock B>
void Members(JsonWriter* w, const B& v) {
  ForEachBlockField<B>(
      [&](const BlockField<B>& f, auto m) {
        w->Key(f.json);
        internal::WriteValue(w, v.*m);
      },
      [&](const BlockField<B>& f, auto m) {
        w->Key(f.json);
        w->BeginObject();
        Members(w, v.*m);
        w->EndObject();
      });
}

// A per-terminal row: the block's members, then the terminal's.
template <class Block>
void MembersWithCash(JsonWriter* w, const Block& block, const CashWithStore& cash) {
  Members(w, block);
  WriteFields(w, cash);
}

void Members(JsonWriter* w, const BaseAdStatsWithCash& v) {
  MembersWithCash(w, static_cast<const BaseAdStats&>(v), v.Cash);
}
void Members(JsonWriter* w, const BaseDocumentStatsWithCash& v) {
  MembersWithCash(w, static_cast<const BaseDocumentStats&>(v), v.Cash);
}
void Members(JsonWriter* w, const BaseInterventionStatsWithCash& v) {
  MembersWithCash(w, static_cast<const BaseInterventionStats&>(v), v.Cash);
}
void Members(JsonWriter* w, const BasePositionStatsWithCash& v) {
  MembersWithCash(w, static_cast<const BasePositionStats&>(v), v.Cash);
}
void Members(JsonWriter* w, const BaseSessionStatsWithCash& v) {
  MembersWithCash(w, static_cast<const BaseSessionStats&>(v), v.Cash);
}

void Members(JsonWriter* w, const BaseSessionEntry& v) {
  w->Key("begin");
  w->Time(v.Begin);
  w->Key("end");
  w->Time(v.End);
  w->Key("duration");
  w->Int(v.Duration);
}

// One element of a list or value of a map: an object, or null when absent.
template <class T>
void Element(JsonWriter* w, const std::shared_ptr<T>& v) {
  if (v == nullptr) {
    w->Null();
    return;
  }
  w->BeginObject();
  Members(w, *v);
  w->EndObject();
}

template <class T>
void MapMember(JsonWriter* w, std::string_view key, const TextMap<T>& map) {
  w->Key(key);
  w->BeginObject();
  for (const auto& [k, v] : map) {
    w->Key(k);
    Element(w, v);
  }
  w->EndObject();
}

template <class T>
void ListMember(JsonWriter* w, std::string_view key, const List<T>& list) {
  w->Key(key);
  w->BeginArray();
  for (const auto& v : list) Element(w, v);
  w->EndArray();
}

// The whole object of a result: fill(w) writes its members.
template <class F>
common::Error Object(std::string* out, F&& fill) {
  JsonWriter w(out);
  w.BeginObject();
  fill(&w);
  w.EndObject();
  return {};
}

// The window an answer was read over, when retention rounded it out
// (nothing otherwise: the answer stays as without retention).
void BoundsMember(JsonWriter* w, const std::optional<WindowBounds>& b) {
  if (!b) return;
  w->Key("bounds");
  w->BeginObject();
  w->Key("from");
  w->Time(b->From);
  w->Key("to");
  w->Time(b->To);
  w->Key("whole_buckets");
  w->Bool(b->WholeBuckets);
  w->EndObject();
}

}  // namespace

common::Error WriteJson(const Stats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseAdStats&>(v));
    Members(w, static_cast<const BaseDocumentStats&>(v));
    Members(w, static_cast<const BaseInterventionStats&>(v));
    Members(w, static_cast<const BasePositionStats&>(v));
    Members(w, static_cast<const BaseSessionStats&>(v));
    MapMember(w, "messages", v.Messages);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const AdStats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseAdStats&>(v));
    MapMember(w, "names", v.Names);
    MapMember(w, "playlists", v.Playlists);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const AdStatsName& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseAdStats&>(v));
    ListMember(w, "cashs", v.Cashs);
    MapMember(w, "playlists", v.Playlists);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const AdStatsPlaylist& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseAdStats&>(v));
    ListMember(w, "cashs", v.Cashs);
    MapMember(w, "names", v.Names);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const BaseDocumentStats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) { Members(w, v); });
}

common::Error WriteJson(const DocumentStats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseDocumentStats&>(v));
    ListMember(w, "cashs", v.Cashs);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const BasePositionStats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) { Members(w, v); });
}

common::Error WriteJson(const PositionStats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BasePositionStats&>(v));
    ListMember(w, "cashs", v.Cashs);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const SessionStats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseSessionStats&>(v));
    ListMember(w, "cashs", v.Cashs);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const CashSessionList& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseSessionStats&>(v));
    ListMember(w, "sessions", v.Sessions);
    BoundsMember(w, v.Bounds);
  });
}

// The types are keyed by their names, which exist for 0 to 6 only. Rows of
// other types (stored by a server that took any number) count in the
// totals and are left out of the breakdown, as in the trends.
common::Error WriteJson(const InterventionStats& v, std::string* out) {
  TextMap<BaseInterventionStats> types;
  for (const auto& [type, block] : v.Types) {
    std::string name = InterventionTypeString(type);
    if (name != "unknown") types.emplace(std::move(name), block);
  }
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseInterventionStats&>(v));
    MapMember(w, "types", types);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const InterventionTypeStats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseInterventionStats&>(v));
    ListMember(w, "cashs", v.Cashs);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const MessageStats& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseInterventionStats&>(v));
    MapMember(w, "messages", v.Messages);
    BoundsMember(w, v.Bounds);
  });
}

common::Error WriteJson(const MessageStatsText& v, std::string* out) {
  return Object(out, [&](JsonWriter* w) {
    Members(w, static_cast<const BaseInterventionStats&>(v));
    ListMember(w, "cashs", v.Cashs);
    BoundsMember(w, v.Bounds);
  });
}

}  // namespace db
