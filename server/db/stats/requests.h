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
struct statsRequest {
  int64_t Cashid = 0;   // cashid
  Time From;            // from
  Time To;              // to
  int64_t Storeid = 0;  // storeid
};

struct adStatsByNameRequest : statsRequest {
  std::string Name;  // name
};

struct adStatsByPlaylistRequest : statsRequest {
  std::string PlaylistName;  // playlist_name
};

struct interventionTypeRequest : statsRequest {
  InterventionType Type = 0;  // type
};

struct messageStatsRequest : statsRequest {
  std::string Text;  // text
};

template <>
std::span<const Field<statsRequest>> FieldsOf<statsRequest>();
template <>
std::span<const Field<adStatsByNameRequest>> FieldsOf<adStatsByNameRequest>();
template <>
std::span<const Field<adStatsByPlaylistRequest>> FieldsOf<adStatsByPlaylistRequest>();
template <>
std::span<const Field<interventionTypeRequest>> FieldsOf<interventionTypeRequest>();
template <>
std::span<const Field<messageStatsRequest>> FieldsOf<messageStatsRequest>();

}  // namespace db
