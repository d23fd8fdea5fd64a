#include "register.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using nlohmann::json;

// Bounds every connect, write and read; the server answers a catalogue
// change in milliseconds unless its database is stuck.
constexpr std::chrono::seconds kTimeout{30};
// Enough for the catalogue list of a very large fleet.
constexpr uint64_t kBodyLimit = 64ull << 20;
// How much of an answer that is not an API error goes into a message.
constexpr size_t kExcerpt = 200;

struct Answer {
  int status = 0;
  std::string body;
};

// One keep-alive HTTP/1.1 connection to the REST API, opened on first use
// and again whenever the server has closed it.
class ApiConnection {
 public:
  explicit ApiConnection(std::string server) : server_(std::move(server)) {}

  // POSTs body as JSON to target and reads the answer, whatever its status.
  common::Error Post(const std::string& target, const std::string& body, Answer* answer) {
    bhttp::request<bhttp::string_body> request{bhttp::verb::post, target, 11};
    request.set(bhttp::field::host, server_);
    request.set(bhttp::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();

    const bool reused = stream_.socket().is_open();
    if (!reused) {
      if (common::Error err = Connect()) return err;
    }
    beast::error_code ec = RoundTrip(request, answer);
    if (ec && reused) {
      // The server may have closed the idle connection just before this
      // request: once more on a new one.
      Close();
      if (common::Error err = Connect()) return err;
      ec = RoundTrip(request, answer);
    }
    if (ec) {
      Close();
      return common::Error::New(
          fmt::format("Сервер {} не ответил на {}: {}", server_, target, ec.message()));
    }
    return {};
  }

 private:
  common::Error Connect() {
    const size_t colon = server_.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == server_.size()) {
      return common::Error::New("Адрес сервера должен иметь вид HOST:PORT, а не " + server_);
    }
    beast::error_code ec;
    asio::ip::tcp::resolver resolver(io_);
    auto endpoints = resolver.resolve(server_.substr(0, colon), server_.substr(colon + 1), ec);
    if (!ec) {
      stream_.expires_after(kTimeout);
      stream_.connect(endpoints, ec);
    }
    if (ec) {
      Close();
      return common::Error::New(
          fmt::format("Нет соединения с сервером {}: {}", server_, ec.message()));
    }
    stream_.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    buffer_.clear();
    return {};
  }

  beast::error_code RoundTrip(const bhttp::request<bhttp::string_body>& request, Answer* answer) {
    beast::error_code ec;
    stream_.expires_after(kTimeout);
    bhttp::write(stream_, request, ec);
    if (ec) return ec;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(kBodyLimit);
    bhttp::read(stream_, buffer_, parser, ec);
    if (ec) return ec;
    const auto& response = parser.get();
    answer->status = response.result_int();
    answer->body = response.body();
    if (!response.keep_alive()) Close();
    return {};
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
    buffer_.clear();
  }

  const std::string server_;
  asio::io_context io_;
  beast::tcp_stream stream_{io_};
  beast::flat_buffer buffer_;
};

// The API's error answer {"code": ..., "message": ...}; false when the
// body is something else.
bool ParseApiError(const std::string& body, std::string* code, std::string* message) {
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return false;
  auto c = parsed.find("code");
  auto m = parsed.find("message");
  if (c == parsed.end() || !c->is_string() || m == parsed.end() || !m->is_string()) return false;
  *code = c->get<std::string>();
  *message = m->get<std::string>();
  return true;
}

// How an unwanted answer reads in a message: the status with the API's
// code and message, or with the start of whatever else came.
std::string Describe(const Answer& answer) {
  std::string code, message;
  if (ParseApiError(answer.body, &code, &message)) {
    return fmt::format("{} {}: {}", answer.status, code, message);
  }
  size_t n = std::min(answer.body.size(), kExcerpt);
  // Cut on a character boundary of the UTF-8 text.
  while (n < answer.body.size() && n > 0 &&
         (static_cast<unsigned char>(answer.body[n]) & 0xC0) == 0x80)
    --n;
  return fmt::format("{} {}", answer.status, answer.body.substr(0, n));
}

// Whether a terminal with exactly this address is in the catalogue.
common::Error AddressRegistered(ApiConnection& connection, const std::string& address,
                                bool* found) {
  Answer answer;
  // An address holds only digits and dots: nothing to encode in the query.
  if (common::Error err = connection.Post("/api/cash/list?q=" + address, "", &answer)) return err;
  json parsed = json::parse(answer.body, nullptr, false);
  if (answer.status != 200 || !parsed.is_object() || !parsed.contains("list") ||
      !parsed["list"].is_array()) {
    return common::Error::New(fmt::format("Не удалось проверить, зарегистрирован ли адрес {}: {}",
                                          address, Describe(answer)));
  }
  *found = false;
  for (const json& cash : parsed["list"]) {
    if (cash.is_object() && cash.value("address", "") == address) *found = true;
  }
  return {};
}

}  // namespace

common::Error RegisterTerminals(const std::string& server,
                                const std::vector<std::string>& addresses, size_t stores,
                                RegisterTotals* totals) {
  *totals = {};
  ApiConnection connection(server);
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    const std::string name = fmt::format("Касса {}", i + 1);
    const std::string store = fmt::format("Магазин {}", i % stores + 1);
    const std::string body = json{{"name", name}, {"store", store}, {"address", address}}.dump();
    Answer answer;
    if (common::Error err = connection.Post("/api/cash/add", body, &answer)) return err;
    if (answer.status == 200) {
      ++totals->added;
      continue;
    }
    std::string code, message;
    const bool api_error = ParseApiError(answer.body, &code, &message);
    if (answer.status == 409 && api_error && code == "error.cash.exists.address") {
      ++totals->existing;
      continue;
    }
    if (answer.status == 409 && api_error && code == "error.cash.exists.name") {
      // The name alone does not make the terminal known: the server
      // recognises it by its address.
      bool found = false;
      if (common::Error err = AddressRegistered(connection, address, &found)) return err;
      if (!found) {
        return common::Error::New(fmt::format(
            "Касса «{}» магазина «{}» уже зарегистрирована с другим адресом, а адрес {} — нет; "
            "исправьте справочник или выберите другой --first-address",
            name, store, address));
      }
      ++totals->existing;
      continue;
    }
    return common::Error::New(
        fmt::format("Сервер {} не зарегистрировал кассу «{}» магазина «{}» с адресом {}: {}",
                    server, name, store, address, Describe(answer)));
  }
  return {};
}

}  // namespace sim
