/*
 * Builds the field tables from which the named parameters of the statistics statements are bound.
 * The four fields of StatsRequest form the common head; the table of a derived request takes them
 * over through Embed and appends its own field at the end. Tables are function-local statics,
 * built on the first call and unchanged afterwards.
 */
#include "db/stats/requests.h"

#include <utility>
#include <vector>

namespace db {

template <>
std::span<const Field<StatsRequest>> FieldsOf<StatsRequest>() {
  static const Field<StatsRequest> kFields[] = {
      {"cashid", "", &StatsRequest::Cashid},
      {"from", "", &StatsRequest::From},
      {"to", "", &StatsRequest::To},
      {"storeid", "", &StatsRequest::Storeid},
  };
  return kFields;
}

namespace {

// The fields of StatsRequest followed by one more field of the request R.
template <class R>
std::vector<Field<R>> StatsRequestWith(Field<R> extra) {
  std::vector<Field<R>> f = Embed<R, StatsRequest>(FieldsOf<StatsRequest>());
  f.push_back(std::move(extra));
  return f;
}

}  // namespace

template <>
std::span<const Field<AdStatsByNameRequest>> FieldsOf<AdStatsByNameRequest>() {
  // The vector must be static: the returned span owns nothing and would dangle if it pointed into
  // a local one.
  static const auto kFields =
      StatsRequestWith<AdStatsByNameRequest>({"name", "", &AdStatsByNameRequest::Name});
  return kFields;
}

template <>
std::span<const Field<AdStatsByPlaylistRequest>> FieldsOf<AdStatsByPlaylistRequest>() {
  static const auto kFields = StatsRequestWith<AdStatsByPlaylistRequest>(
      {"playlist_name", "", &AdStatsByPlaylistRequest::PlaylistName});
  return kFields;
}

template <>
std::span<const Field<InterventionTypeRequest>> FieldsOf<InterventionTypeRequest>() {
  static const auto kFields =
      StatsRequestWith<InterventionTypeRequest>({"type", "", &InterventionTypeRequest::Type});
  return kFields;
}

template <>
std::span<const Field<MessageStatsRequest>> FieldsOf<MessageStatsRequest>() {
  static const auto kFields =
      StatsRequestWith<MessageStatsRequest>({"text", "", &MessageStatsRequest::Text});
  return kFields;
}

}  // namespace db
