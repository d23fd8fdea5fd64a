#include "http/gzip.h"

#include <zlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/sniff.h"

namespace http {
namespace {

// Idle compressors kept for reuse; more are ended when returned.
constexpr size_t kMaxIdle = 32;

class CompressorPool {
 public:
  explicit CompressorPool(int level) : level_(level) {}
  ~CompressorPool() {
    for (auto& stream : idle_) deflateEnd(stream.get());
  }
  CompressorPool(const CompressorPool&) = delete;
  CompressorPool& operator=(const CompressorPool&) = delete;

  // data as one gzip member into *out.
  common::Error Compress(std::string_view data, std::string* out) {
    std::unique_ptr<z_stream> stream;
    if (auto err = Take(&stream)) return err;
    out->resize(deflateBound(stream.get(), data.size()));
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream->avail_in = static_cast<uInt>(data.size());
    stream->next_out = reinterpret_cast<Bytef*>(out->data());
    stream->avail_out = static_cast<uInt>(out->size());
    int rc = deflate(stream.get(), Z_FINISH);
    if (rc != Z_STREAM_END) {
      deflateEnd(stream.get());
      return common::Error::New("gzip: " + std::string(zError(rc)));
    }
    out->resize(stream->total_out);
    Give(std::move(stream));
    return {};
  }

 private:
  common::Error Take(std::unique_ptr<z_stream>* stream) {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        *stream = std::move(idle_.back());
        idle_.pop_back();
        return {};
      }
    }
    // zlib keeps a pointer back to the z_stream: it lives on the heap and
    // never moves.
    auto fresh = std::make_unique<z_stream>();
    int rc = deflateInit2(fresh.get(), level_, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return common::Error::New("gzip: " + std::string(zError(rc)));
    *stream = std::move(fresh);
    return {};
  }

  void Give(std::unique_ptr<z_stream> stream) {
    if (deflateReset(stream.get()) == Z_OK) {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(std::move(stream));
        return;
      }
    }
    deflateEnd(stream.get());
  }

  const int level_;
  std::mutex mu_;
  std::vector<std::unique_ptr<z_stream>> idle_;  // guarded by mu_
};

common::Error CompressAnswer(CompressorPool& pool, Context& ctx) {
  const std::string& body = ctx.ResponseBody();
  if (body.empty() || ctx.Status() == 206) return {};
  std::string encoding = ctx.ResponseHeader("Content-Encoding");
  if (encoding.empty()) {
    std::string type = ctx.ResponseHeader("Content-Type");
    if (type.empty()) type = DetectContentType(body);
    std::string packed;
    if (auto err = pool.Compress(body, &packed)) return err;
    ctx.Send(ctx.Status(), std::move(type), std::move(packed));
    ctx.SetHeader("Content-Encoding", "gzip");
  } else if (encoding != "gzip") {
    return {};
  }
  // Gzip answers, compressed here or precompressed, go out alike.
  ctx.SetHeader("Transfer-Encoding", "chunked");
  return {};
}

}  // namespace

Middleware Gzip(int level) {
  auto pool = std::make_shared<CompressorPool>(level);
  return [pool](Handler next) -> Handler {
    return [pool, next = std::move(next)](ContextPtr ctx, Done done) {
      ctx->SetHeader("Vary", "Accept-Encoding");
      bool accepts = ctx->Header("Accept-Encoding").find("gzip") != std::string::npos;
      next(ctx, [pool, ctx, accepts, done = std::move(done)](common::Error err) {
        if (err || !accepts) return done(err);
        done(CompressAnswer(*pool, *ctx));
      });
    };
  };
}

}  // namespace http
