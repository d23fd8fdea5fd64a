#include "common/zone.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace common {
namespace {

constexpr size_t kHeader = 44;  // "TZif", version, 15 reserved, six counts

uint32_t Be32(std::string_view d, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

int64_t Be64(std::string_view d, size_t at) {
  return static_cast<int64_t>(static_cast<uint64_t>(Be32(d, at)) << 32 | Be32(d, at + 4));
}

// The six counts of a header: isutcnt, isstdcnt, leapcnt, timecnt, typecnt,
// charcnt.
struct Counts {
  size_t isut, isstd, leap, time, type, chars;
  // The data block's length with transition times of `width` bytes.
  size_t Length(size_t width) const {
    return time * width + time + type * 6 + chars + leap * (width + 4) + isstd + isut;
  }
};

std::optional<Counts> ReadHeader(std::string_view d, size_t at) {
  if (d.size() < at + kHeader || d.substr(at, 4) != "TZif") return std::nullopt;
  Counts c{Be32(d, at + 20), Be32(d, at + 24), Be32(d, at + 28),
           Be32(d, at + 32), Be32(d, at + 36), Be32(d, at + 40)};
  if (c.type == 0) return std::nullopt;
  return c;
}

// A name of the zone directory: letters, digits and "_+-" in parts joined
// by "/", no part starting with a dot.
bool ZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  bool part_start = true;
  for (char ch : name) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                    (ch >= '0' && ch <= '9') || ch == '_' || ch == '+' || ch == '-' ||
                    (ch == '/' && !part_start);
    if (!ok) return false;
    part_start = ch == '/';
  }
  return !part_start;
}

}  // namespace

Zone Zone::Fixed(int32_t offset) {
  Zone z;
  z.initial_ = offset;
  return z;
}

std::optional<Zone> Zone::Load(std::string_view name, const std::string& dir) {
  if (!ZoneName(name)) return std::nullopt;
  const std::string path = dir + "/" + std::string(name);
  // Zones read once are kept: a trend asks for its zone on every request,
  // and the names that load are bounded by the files of the directory.
  static std::mutex mu;
  static std::map<std::string, Zone, std::less<>> loaded;
  {
    std::lock_guard lock(mu);
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The largest files of the database are a few kilobytes.
  std::string data;
  data.resize(1 << 16);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  std::optional<Zone> zone = Parse(data);
  if (zone) {
    std::lock_guard lock(mu);
    loaded.emplace(path, *zone);
  }
  return zone;
}

std::optional<Zone> Zone::Parse(std::string_view d) {
  std::optional<Counts> v1 = ReadHeader(d, 0);
  if (!v1) return std::nullopt;
  // Version 2 and later repeat the data with 64-bit times after the first
  // block; version 1 has only 32-bit times.
  size_t at = kHeader;
  size_t width = 4;
  Counts c = *v1;
  if (d[4] >= '2') {
    std::optional<Counts> v2 = ReadHeader(d, kHeader + v1->Length(4));
    if (!v2) return std::nullopt;
    at = 2 * kHeader + v1->Length(4);
    width = 8;
    c = *v2;
  }
  if (d.size() < at + c.Length(width)) return std::nullopt;
  const size_t types_at = at + c.time * width + c.time;
  auto offset_of = [&](size_t type) -> std::optional<int32_t> {
    if (type >= c.type) return std::nullopt;
    return static_cast<int32_t>(Be32(d, types_at + type * 6));
  };
  Zone z;
  // Before the first transition: the first type that is not daylight time,
  // or the first type (the rule of RFC 8536).
  size_t first = 0;
  for (size_t t = 0; t < c.type; ++t) {
    if (d[types_at + t * 6 + 4] == 0) {
      first = t;
      break;
    }
  }
  z.initial_ = *offset_of(first);
  for (size_t i = 0; i < c.time; ++i) {
    const int64_t when =
        width == 8 ? Be64(d, at + i * 8) : static_cast<int32_t>(Be32(d, at + i * 4));
    std::optional<int32_t> off = offset_of(static_cast<unsigned char>(d[at + c.time * width + i]));
    if (!off || (!z.at_.empty() && when <= z.at_.back())) return std::nullopt;
    z.at_.push_back(when);
    z.offset_after_.push_back(*off);
  }
  return z;
}

int32_t Zone::OffsetAt(int64_t seconds) const {
  const auto it = std::upper_bound(at_.begin(), at_.end(), seconds);
  if (it == at_.begin()) return initial_;
  return offset_after_[static_cast<size_t>(std::distance(at_.begin(), it)) - 1];
}

std::optional<int64_t> Zone::NextTransition(int64_t seconds) const {
  const auto it = std::upper_bound(at_.begin(), at_.end(), seconds);
  if (it == at_.end()) return std::nullopt;
  return *it;
}

}  // namespace common
