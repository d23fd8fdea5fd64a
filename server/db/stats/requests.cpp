#include "db/stats/requests.h"

#include <utility>
#include <vector>

namespace db {

template <>
std::span<const Field<statsRequest>> FieldsOf<statsRequest>() {
  static const Field<statsRequest> kFields[] = {
      {"cashid", "", &statsRequest::Cashid},
      {"from", "", &statsRequest::From},
      {"to", "", &statsRequest::To},
      {"storeid", "", &statsRequest::Storeid},
  };
  return kFields;
}

namespace {

// The fields of statsRequest followed by one more field of the request R.
template <class R>
std::vector<Field<R>> StatsRequestWith(Field<R> extra) {
  std::vector<Field<R>> f = Embed<R, statsRequest>(FieldsOf<statsRequest>());
  f.push_back(std::move(extra));
  return f;
}

}  // namespace

template <>
std::span<const Field<adStatsByNameRequest>> FieldsOf<adStatsByNameRequest>() {
  static const auto kFields =
      StatsRequestWith<adStatsByNameRequest>({"name", "", &adStatsByNameRequest::Name});
  return kFields;
}

template <>
std::span<const Field<adStatsByPlaylistRequest>> FieldsOf<adStatsByPlaylistRequest>() {
  static const auto kFields = StatsRequestWith<adStatsByPlaylistRequest>(
      {"playlist_name", "", &adStatsByPlaylistRequest::PlaylistName});
  return kFields;
}

template <>
std::span<const Field<interventionTypeRequest>> FieldsOf<interventionTypeRequest>() {
  static const auto kFields =
      StatsRequestWith<interventionTypeRequest>({"type", "", &interventionTypeRequest::Type});
  return kFields;
}

template <>
std::span<const Field<messageStatsRequest>> FieldsOf<messageStatsRequest>() {
  static const auto kFields =
      StatsRequestWith<messageStatsRequest>({"text", "", &messageStatsRequest::Text});
  return kFields;
}

}  // namespace db
