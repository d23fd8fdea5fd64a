/*
 * Settles on one named zone by passing each candidate text through Named, which cleans it and
 * tries to load it. A set TIME_ZONE that does not load ends in an error, while a machine source
 * that does not load only hands over to the next one. Nothing is cached, so each call reads the
 * environment, and if need be the files, again.
 */
#include "hours/chain_zone.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace hours {
namespace {

std::optional<NamedZone> Named(std::string name) {
  // TZ may be written with a leading colon, as in ":Europe/Moscow"; the zone name starts after it.
  if (!name.empty() && name.front() == ':') name.erase(0, 1);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  std::optional<common::Zone> zone = common::Zone::Load(name);
  if (!zone) return std::nullopt;
  return NamedZone{std::move(name), std::move(*zone)};
}

}  // namespace

NamedZone MachineZone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    if (std::optional<NamedZone> z = Named(tz)) return std::move(*z);
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) {
    if (std::optional<NamedZone> z = Named(line)) return std::move(*z);
  }
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink("/etc/localtime", target.data(), target.size() - 1);
  if (n > 0) {
    // readlink adds no terminating zero, so the length comes from n.
    const std::string path(target.data(), static_cast<size_t>(n));
    const std::string marker = "zoneinfo/";
    if (size_t at = path.find(marker); at != std::string::npos) {
      // /usr/share/zoneinfo/Europe/Moscow yields Europe/Moscow.
      if (std::optional<NamedZone> z = Named(path.substr(at + marker.size()))) return std::move(*z);
    }
  }
  return NamedZone{"UTC", common::Zone::Fixed(0)};
}

common::Error ChainZoneFromEnv(NamedZone* out) {
  const char* value = std::getenv("TIME_ZONE");
  if (value == nullptr || *value == '\0') {
    *out = MachineZone();
    return {};
  }
  std::optional<NamedZone> z = Named(value);
  if (!z) {
    return common::Error::New(std::string("Неизвестный часовой пояс TIME_ZONE=") + value +
                              " (нужно имя из базы часовых поясов, например Europe/Moscow)");
  }
  *out = std::move(*z);
  return {};
}

}  // namespace hours
