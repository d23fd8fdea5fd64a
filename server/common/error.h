// Errors as values. An Error is either empty (success) or refers to one
// immutable description. Copies share the description, and two errors are the
// same error only when they share it: fixed errors are compared by identity,
// never by text (two fixed errors may carry the same text).
//
// Components declare their fixed errors as inline constants:
//   inline const common::Error ErrCashNotFound = common::Error::New("Касса не найдена");
// and callers test them with err.Is(ErrCashNotFound).
//
// Errors that carry more than a text (an SQLite result code, an HTTP answer)
// derive their description from ErrorInfo and are recovered with As<T>().
//
// Thread safety: an Error is immutable once made and may be copied and read
// from any thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace common {

// The description behind a non-empty Error.
class ErrorInfo {
 public:
  virtual ~ErrorInfo() = default;
  // The error's text, as logged and as shown to people.
  virtual std::string Message() const = 0;
};

class Error {
 public:
  // Success.
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorInfo> info) : info_(std::move(info)) {}

  // A new error with a plain text; distinct from every other error.
  static Error New(std::string text);

  // Wraps a description of type T built from args.
  template <class T, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  bool ok() const { return info_ == nullptr; }
  // True when this is a failure.
  explicit operator bool() const { return info_ != nullptr; }

  // The text; empty for success.
  std::string Message() const { return info_ ? info_->Message() : std::string(); }

  // Identity: true when both are the same failure (never for success).
  bool Is(const Error& other) const { return info_ != nullptr && info_ == other.info_; }

  // The description as T, or nullptr when it is of another type.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(info_.get());
  }

 private:
  std::shared_ptr<const ErrorInfo> info_;
};

}  // namespace common
