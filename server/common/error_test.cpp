/*
 * Pins down how Error tells success, identity and description type apart. CodedError stands for a
 * description that carries more than text.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace common {
namespace {

class CodedError final : public ErrorInfo {
 public:
  explicit CodedError(int code) : code_(code) {}
  std::string Message() const override { return "code " + std::to_string(code_); }
  int code() const { return code_; }

 private:
  int code_;
};

TEST(ErrorTest, SuccessIsEmpty) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Message(), "");
  // Success does not match even itself, because Is first requires a description.
  EXPECT_FALSE(ok.Is(ok));
  EXPECT_EQ(ok.As<CodedError>(), nullptr);
}

TEST(ErrorTest, IdentityNotText) {
  const Error a = Error::New("Касса не найдена");
  const Error same_text = Error::New("Касса не найдена");
  const Error copy = a;
  EXPECT_TRUE(a);
  EXPECT_EQ(a.Message(), "Касса не найдена");
  EXPECT_TRUE(copy.Is(a));
  EXPECT_TRUE(a.Is(copy));
  // Each New allocates its own description, so equal texts still make two errors, while copy
  // shares a's pointer.
  EXPECT_FALSE(a.Is(same_text));
  EXPECT_FALSE(a.Is(Error()));
}

TEST(ErrorTest, TypedDescriptionIsRecovered) {
  const Error e = Error::Make<CodedError>(19);
  ASSERT_NE(e.As<CodedError>(), nullptr);
  EXPECT_EQ(e.As<CodedError>()->code(), 19);
  EXPECT_EQ(e.Message(), "code 19");
  // The description here is a TextError, so the dynamic_cast in As gives nullptr.
  EXPECT_EQ(Error::New("x").As<CodedError>(), nullptr);
}

}  // namespace
}  // namespace common
