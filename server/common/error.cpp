/*
 * Supplies the plain-text description: New puts its text into a fresh TextError, whose address is
 * the error's identity.
 */
#include "common/error.h"

namespace common {
namespace {

class TextError final : public ErrorInfo {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

Error Error::New(std::string text) { return Make<TextError>(std::move(text)); }

}  // namespace common
