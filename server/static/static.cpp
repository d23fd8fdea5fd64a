/*
 * Answers a request from the tree at once when its path names a file or a directory with an index,
 * and otherwise hands it to the routes. The entry page is tried only when the routes report back
 * with a 404 error. Every file goes out through ServeFile, which picks the bytes first (the file
 * or its gzip twin), then checks the conditions, then the range. That order matters: the ETag
 * compared and the size a range is cut from must belong to the bytes being sent.
 */
#include "static/static.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/sniff.h"
#include "http/url.h"

namespace static_files {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kHashedDir = "assets/";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr TypeByExtension kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"gz", "application/gzip"},
};

std::string ContentType(const File& file) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string_view name = file.path.substr(file.path.rfind('/') + 1);
  // Only the last dot of the last segment counts: "v1.2/notes" has no extension, "app.min.js" has
  // "js".
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = name.substr(dot + 1);
    for (const auto& [known, type] : kTypes) {
      if (extension.size() == known.size() &&
          std::equal(known.begin(), known.end(), extension.begin(), [](char a, char b) {
            // Only the file's letter is folded, so kTypes must stay lower case. The cast is needed
            // because std::tolower is undefined for negative char values.
            return a == std::tolower(static_cast<unsigned char>(b));
          })) {
        return std::string(type);
      }
    }
  }
  return http::DetectContentType(file.data);
}

// "/a/./b/../c/" -> "a/c"; never above the top.
std::string CleanPath(std::string_view path) {
  // The parts are views into path and stay valid only while the caller's string lives; the result
  // is a copy.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    // The last segment needs its own case: npos + 1 wraps to 0, so a plain substr would yield the
    // same segment forever.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the top ".." is dropped, so "../../etc" becomes "etc".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (std::string_view part : parts) {
    // "/" leaves no parts and gives "", which is the tree's name for its top.
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  return clean;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a header's list of entity tags ("*" or "\"a\", W/\"b\"") holds
// etag. The weak comparison ignores "W/" prefixes; the strong one refuses
// weak tags.
bool EtagListMatches(std::string_view list, std::string_view etag, bool weak) {
  if (Trim(list) == "*") return true;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view tag = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    bool is_weak = tag.substr(0, 2) == "W/";
    if (is_weak) {
      if (!weak) continue;
      tag.remove_prefix(2);
    }
    if (tag == etag) return true;
  }
  return false;
}

std::optional<uint64_t> ParseNumber(std::string_view text) {
  text = Trim(text);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits that fit 64 bits: "", "12x", "-1" and an overflowing number all
  // give nullopt.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// start and length carry meaning for kPart only; the other kinds leave them 0.
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind;
  uint64_t start = 0;
  uint64_t length = 0;
};

ByteRange ParseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  // Other units are ignored, and so are several ranges: the whole file is
  // a correct answer to both.
  if (header.substr(0, kUnit.size()) != kUnit) return {ByteRange::kWhole};
  std::string_view range_set = Trim(header.substr(kUnit.size()));
  if (range_set.find(',') != std::string_view::npos) return {ByteRange::kWhole};
  size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return {ByteRange::kUnsatisfiable};
  std::string_view first = Trim(range_set.substr(0, dash));
  std::string_view last = Trim(range_set.substr(dash + 1));
  if (first.empty()) {
    auto suffix = ParseNumber(last);
    if (!suffix || *suffix == 0 || size == 0) return {ByteRange::kUnsatisfiable};
    // "bytes=-30" of a 10-byte file gives start 0 and length 10; without the cap size - length
    // would wrap.
    uint64_t length = std::min(*suffix, size);
    return {ByteRange::kPart, size - length, length};
  }
  auto start = ParseNumber(first);
  // An empty file is refused here for every start, so size - 1 below cannot wrap.
  if (!start || *start >= size) return {ByteRange::kUnsatisfiable};
  uint64_t end = size - 1;
  if (!last.empty()) {
    auto parsed = ParseNumber(last);
    if (!parsed || *parsed < *start) return {ByteRange::kUnsatisfiable};
    // The last position is inclusive and may lie past the end: "bytes=2-99" of 10 bytes ends at 9,
    // length 8.
    end = std::min(*parsed, end);
  }
  return {ByteRange::kPart, *start, end - *start + 1};
}

bool AcceptsGzip(const http::Context& ctx) {
  return ctx.Header("Accept-Encoding").find("gzip") != std::string::npos;
}

// Answers file (or its precompressed twin) in ctx.
void ServeFile(const Tree& tree, const File& file, http::Context& ctx) {
  const File* sent = &file;
  if (const File* packed = tree.Find(std::string(file.path) + ".gz")) {
    // Set even when the plain file is sent, so that a shared cache keeps the two answers apart.
    ctx.SetHeader("Vary", "Accept-Encoding");
    if (AcceptsGzip(ctx)) sent = packed;
  }
  // Only the twin's own bytes are labelled gzip: the plain-text refusals
  // (412, 416) and the bodiless 304 carry no Content-Encoding.
  const bool gzipped = sent != &file;
  // Taken from the file and not from sent: the twin's ".gz" name would give "application/gzip".
  std::string type = ContentType(file);
  std::string etag(sent->etag);
  ctx.SetHeader("ETag", etag);
  ctx.SetHeader("Accept-Ranges", "bytes");
  ctx.SetHeader(
      "Cache-Control",
      std::string(file.path.substr(0, kHashedDir.size()) == kHashedDir ? kImmutable : kRevalidate));

  const std::string& method = ctx.Method();
  bool safe = method == "GET" || method == "HEAD";
  // If-Match is weighed before If-None-Match and Range; a match only lets the request go on to
  // those checks.
  std::string if_match = ctx.Header("If-Match");
  if (!if_match.empty() && !EtagListMatches(if_match, etag, /*weak=*/false)) {
    ctx.Send(412, "text/plain; charset=utf-8", "Precondition Failed");
    return;
  }
  std::string if_none_match = ctx.Header("If-None-Match");
  if (!if_none_match.empty() && EtagListMatches(if_none_match, etag, /*weak=*/true)) {
    if (safe) {
      ctx.Send(304, "", "");
    } else {
      ctx.Send(412, "text/plain; charset=utf-8", "Precondition Failed");
    }
    return;
  }

  std::string_view data = sent->data;
  std::string range = ctx.Header("Range");
  std::string if_range = ctx.Header("If-Range");
  // An If-Range that does not match drops the range, not the request: the client's partial copy is
  // stale, so it gets the whole file with 200.
  if (!range.empty() && (if_range.empty() || EtagListMatches(if_range, etag, /*weak=*/false))) {
    ByteRange part = ParseRange(range, data.size());
    if (part.kind == ByteRange::kUnsatisfiable) {
      ctx.SetHeader("Content-Range", fmt::format("bytes */{}", data.size()));
      ctx.Send(416, "text/plain; charset=utf-8", "Range Not Satisfiable");
      return;
    }
    if (part.kind == ByteRange::kPart) {
      // Content-Range names the last byte itself: start 5 and length 3 give "bytes 5-7".
      ctx.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", part.start,
                                                 part.start + part.length - 1, data.size()));
      if (gzipped) ctx.SetHeader("Content-Encoding", "gzip");
      ctx.Send(206, std::move(type), std::string(data.substr(part.start, part.length)));
      return;
    }
  }
  if (gzipped) ctx.SetHeader("Content-Encoding", "gzip");
  ctx.Send(200, std::move(type), std::string(data));
}

bool IsNotFound(const common::Error& err) {
  // Errors of other types give nullptr here and so are never replaced by the entry page.
  const auto* http_error = err.As<http::HttpError>();
  return http_error != nullptr && http_error->status() == 404;
}

}  // namespace

http::Middleware Static(const Tree& tree) {
  return [&tree](http::Handler next) -> http::Handler {
    return [&tree, next = std::move(next)](http::ContextPtr ctx, http::Done done) {
      // Decoding comes before cleaning, so "%2e%2e%2f" is already "../" when the segments are
      // split.
      auto decoded = http::PercentDecode(ctx->RawPath());
      if (!decoded) return done(common::Error::Make<http::HttpError>(400, "Bad Request"));
      std::string name = CleanPath(*decoded);
      if (const File* file = tree.Find(name)) {
        ServeFile(tree, *file, *ctx);
        return done(common::Error());
      }
      if (tree.IsDir(name)) {
        // At the top a joined name would be "/index.html", which no tree path matches because they
        // have no leading slash.
        if (const File* index =
                tree.Find(name.empty() ? std::string(kIndex) : name + "/" + std::string(kIndex))) {
          ServeFile(tree, *index, *ctx);
          return done(common::Error());
        }
        // A directory is no console path: the routes' answer stands.
        return next(ctx, std::move(done));
      }
      next(ctx, [&tree, ctx, done](common::Error err) {
        const File* entry = tree.Find(kIndex);
        // A route that writes its own answer and returns no error is left alone, whatever status
        // it wrote.
        if (entry == nullptr || !IsNotFound(err)) return done(err);
        ServeFile(tree, *entry, *ctx);
        done(common::Error());
      });
    };
  };
}

}  // namespace static_files
