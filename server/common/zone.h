// Time zones of the system's zone database (TZif files under
// /usr/share/zoneinfo): the UTC offset a named zone has at an instant and
// where that offset next changes.
//
// A zone is read once from its file into a plain list of transitions (the
// 64-bit section of version 2 and later files), and kept for the process's
// life. After the last transition
// the file lists, its offset holds (the system's files list transitions up
// to 2037).
//
// Thread safety: Load is safe to call from any thread; a Zone is an
// immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class Zone {
 public:
  // A zone of one fixed offset (seconds east) and no transitions.
  static Zone Fixed(int32_t offset);
  // The zone of an IANA name ("Europe/Moscow") from the directory; none for
  // a name that is no zone there (unknown, not a TZif file, or a path that
  // leaves the directory).
  static std::optional<Zone> Load(std::string_view name,
                                  const std::string& dir = "/usr/share/zoneinfo");
  // Reads the zone from the bytes of a TZif file; none when they are not one.
  static std::optional<Zone> Parse(std::string_view data);

  // The offset (seconds east) at the instant (Unix seconds).
  int32_t OffsetAt(int64_t seconds) const;
  // The first transition strictly after the instant; none when there is
  // no later one.
  std::optional<int64_t> NextTransition(int64_t seconds) const;

 private:
  int32_t initial_ = 0;                // before the first transition
  std::vector<int64_t> at_;            // transition instants, ascending
  std::vector<int32_t> offset_after_;  // the offset from at_[i] on
};

}  // namespace common
