#include "http/host_names.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <cctype>
#include <cstdlib>

namespace http {
namespace {

std::string Canonical(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  std::string out(name);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool AllDigits(std::string_view s) {
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

}  // namespace

bool IsHostName(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (label == 0 || label > 63 || text[i - 1] == '-' || text[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(ch) && ch != '-') return false;
    ++label;
  }
  return true;
}

HostNames::HostNames(std::vector<std::string> names) {
  for (const std::string& name : names) names_.push_back(Canonical(name));
}

common::Error HostNames::FromEnv(HostNames* out) {
  *out = HostNames();
  const char* value = std::getenv("SERVER_NAMES");
  if (value == nullptr) return {};
  std::vector<std::string> names;
  std::string_view rest(value);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view entry = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (!IsHostName(entry)) {
      return common::Error::New("SERVER_NAMES: \"" + std::string(entry) +
                                "\" не имя хоста (нужны имена без схемы, порта и пути)");
    }
    names.emplace_back(entry);
  }
  *out = HostNames(std::move(names));
  return {};
}

bool HostNames::Allows(std::string_view host) const {
  std::string_view name = host;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view port = host.substr(close + 1);
    if (!port.empty() && !(port.front() == ':' && AllDigits(port.substr(1)))) return false;
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    return !ec;
  }
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!AllDigits(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  if (name.empty()) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(std::string(name), ec);
  if (!ec) return true;
  if (!IsHostName(name)) return false;
  const std::string canonical = Canonical(name);
  if (canonical == "localhost") return true;
  for (const std::string& allowed : names_) {
    if (allowed == canonical) return true;
  }
  return false;
}

}  // namespace http
