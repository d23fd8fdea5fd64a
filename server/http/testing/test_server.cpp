/*
 * Runs a real server on a loopback port in a background thread and talks to it with a blocking
 * client. The constructor returns once the port is known, and Stop closes the server, joins the
 * thread and hands over what Serve returned. The client reads one answer at a time and reports
 * failures as a default Response instead of throwing, though a failed connect does throw.
 */
#include "http/testing/test_server.h"

#include <poll.h>
#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <future>

namespace http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TestServer::TestServer(std::function<void(Server&)> setup, ServerOptions options) {
  // Shared by the callback and the thread, so the promise lives as long as either may set it.
  auto listening = std::make_shared<std::promise<int>>();
  options.on_listening = [listening](int port) { listening->set_value(port); };
  server_ = NewServer(std::move(options));
  // Routes and middleware must be in place before Serve, which builds the handler chain from them
  // once.
  setup(*server_);
  std::future<int> port = listening->get_future();
  thread_ = std::thread([this, listening] {
    common::Error err = server_->Serve("127.0.0.1:0");
    // Written on the server's thread; Stop reads it after the join, so no lock is needed.
    result_ = err;
    // A server that never listened reports port 0.
    if (!err.Is(ErrServerClosed)) listening->set_value(0);
  });
  port_ = port.get();
}

TestServer::~TestServer() { Stop(); }

common::Error TestServer::Stop() {
  server_->Close();
  // A second Stop, such as the destructor's after an explicit one, finds nothing to join and
  // returns the same result.
  if (thread_.joinable()) thread_.join();
  return result_.value_or(common::Error());
}

bool Response::Has(const std::string& name) const { return headers.count(Lower(name)) > 0; }

std::string Response::Header(const std::string& name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

Client::Client(int port) : socket_(io_) {
  socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
}

Client::~Client() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

Response Client::Send(const std::string& method, const std::string& target, const std::string& body,
                      const std::map<std::string, std::string>& headers) {
  bhttp::request<bhttp::string_body> request(bhttp::string_to_verb(method), target, 11);
  // Sends the method exactly as given, even when string_to_verb does not know it.
  request.method_string(method);
  request.set(bhttp::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // Derives Content-Length from the body, so it has to follow the assignment above.
  request.prepare_payload();
  boost::system::error_code ec;
  bhttp::write(socket_, request, ec);
  if (ec) return {};
  return Read(method == "HEAD");
}

void Client::WriteRaw(const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
}

Response Client::Read(bool head_request) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(head_request);
  boost::system::error_code ec;
  // Bytes read beyond this answer stay in buffer_ for the next Read, which is why the buffer
  // belongs to the client.
  bhttp::read(socket_, buffer_, parser, ec);
  if (ec) return {};
  Response response;
  const auto& message = parser.get();
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    // Names are stored in lower case to match the lookups in Has and Header. If a field repeats,
    // the last value wins.
    response.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
  }
  response.body = message.body();
  return response;
}

bool Client::WaitClosed(double seconds) {
  pollfd fd{socket_.native_handle(), POLLIN, 0};
  // Zero means the time ran out and a negative value means poll failed; neither shows a close.
  if (::poll(&fd, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char byte;
  boost::system::error_code ec;
  // Readable can mean data or a close. An error such as end of file means closed; a byte means the
  // peer is still sending, and that byte is lost.
  socket_.read_some(asio::buffer(&byte, 1), ec);
  return static_cast<bool>(ec);
}

std::optional<std::string> Gunzip(const std::string& data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof(chunk) - stream.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&stream);
  // Truncated or damaged input ends the loop with another code, and the partial output is dropped.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace http::testing
