// The parameter records of the statistics statements (statements.h):
// each statement's named parameters are bound from the fields of those
// names (db/records.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "db/records.h"
#include "db/types.h"

namespace db {

// Every statistics statement: the terminal (0 for the overall statements)
// and the window (from, to), both ends open. Times are bound as text in the
// database layout, in the offset the caller gave them. The store forms of
// the overall statements count the terminals of the store Storeid alone.
struct StatsRequest {
  int64_t Cashid = 0;   // cashid
  Time From;            // from
  Time To;              // to
  int64_t Storeid = 0;  // storeid
};

struct AdStatsByNameRequest : StatsRequest {
  std::string Name;  // name
};

struct AdStatsByPlaylistRequest : StatsRequest {
  std::string PlaylistName;  // playlist_name
};

struct InterventionTypeRequest : StatsRequest {
  InterventionType Type = 0;  // type
};

struct MessageStatsRequest : StatsRequest {
  std::string Text;  // text
};

template <>
std::span<const Field<StatsRequest>> FieldsOf<StatsRequest>();
template <>
std::span<const Field<AdStatsByNameRequest>> FieldsOf<AdStatsByNameRequest>();
template <>
std::span<const Field<AdStatsByPlaylistRequest>> FieldsOf<AdStatsByPlaylistRequest>();
template <>
std::span<const Field<InterventionTypeRequest>> FieldsOf<InterventionTypeRequest>();
template <>
std::span<const Field<MessageStatsRequest>> FieldsOf<MessageStatsRequest>();

}  // namespace db
