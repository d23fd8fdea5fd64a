// The error model: which answer every error gets.
#include "api/errors.h"

#include <gtest/gtest.h>

#include "api/types.h"
#include "db/types.h"
#include "http/http.h"

namespace api {
namespace {

TEST(ConvertError, StorageErrorsTable) {
  const struct {
    const common::Error* err;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {&db::ErrStoreNotFound, 404, "error.store.notFound", "Магазин не найден"},
      {&db::ErrStoreBadName, 400, "error.store.rule.name", "Неверный формат имени магазина"},
      {&db::ErrStoreNotEmpty, 423, "error.store.nonEmpty", "Магазин не пустой"},
      {&db::ErrStoreAlreadyExists, 409, "error.store.exists.name",
       "Магазин с таким именем уже существует"},
      {&db::ErrStoreModificationAmbiguous, 409, "error.store.link.ambiguous",
       "Магазин с таким именем уже существует"},
      {&db::ErrCashNotFound, 404, "error.cash.notFound", "Касса не найдена"},
      {&db::ErrCashBadName, 400, "error.cash.rule.name", "Неверный формат имени кассы"},
      {&db::ErrCashBadAddress, 400, "error.cash.rule.address", "Неверный формат адреса кассы"},
      {&db::ErrCashModificationAmbiguous, 409, "error.cash.link.ambiguous",
       "Невозможно однозначно определить кассу для привязки (есть касса с таким именем и с "
       "таким адресом)"},
      {&db::ErrAdNotFound, 404, "error.ad.notFound", "Реклама не найдена"},
      {&db::ErrAdPlaylistNotFound, 404, "error.ad.playlist.notFound", "Плейлист не найден"},
      {&db::ErrMessageNotFound, 404, "error.message.notFound", "Сообщение не найдено"},
      // Normally resolved by their callers; untranslated they are internal.
      {&db::ErrCashAlreadyExists, 500, "error.internal",
       "Касса с таким именем/адресом уже существует"},
      {&db::ErrBadInterventionType, 500, "error.internal", "Неизвестный тип вмешательства"},
  };
  for (const auto& c : cases) {
    // The check comes before the fields are read, because -> on an empty optional is undefined.
    // ASSERT leaves the test at once, so rows after a missing response are not tried.
    std::optional<errorResponse> r = convertError(*c.err);
    ASSERT_TRUE(r.has_value()) << c.code;
    EXPECT_EQ(r->Status, c.status) << c.code;
    // The two store conflicts with status 409 also share one text, so this code is the only field
    // that tells them apart.
    EXPECT_EQ(r->Code, c.code);
    EXPECT_EQ(r->Text, c.message) << c.code;
  }
}

TEST(ConvertError, ApiErrorsPassUnchangedAndTheRestIsInternal) {
  // A default-constructed Error gives no response at all, not a 500.
  EXPECT_FALSE(convertError(common::Error()).has_value());

  std::optional<errorResponse> bind = convertError(errBind);
  ASSERT_TRUE(bind.has_value());
  EXPECT_EQ(bind->Status, 400);
  EXPECT_EQ(bind->Code, "error.bind");
  EXPECT_EQ(bind->Text, "Ошибка разбора запроса");

  // The status is 500, the same as for unknown errors, so only the code and text can show that an
  // errorResponse passes through unchanged instead of becoming error.internal.
  std::optional<errorResponse> own =
      convertError(errorResponse::New(500, "error.cashserver.internal", "сбой"));
  EXPECT_EQ(own->Code, "error.cashserver.internal");
  EXPECT_EQ(own->Text, "сбой");

  // An error of no known kind keeps its own text as the message; only the status and code are
  // filled in.
  std::optional<errorResponse> locked = convertError(common::Error::New("database is locked"));
  EXPECT_EQ(locked->Status, 500);
  EXPECT_EQ(locked->Code, "error.internal");
  EXPECT_EQ(locked->Text, "database is locked");

  // The 404 inside an http error is not taken over as the status. It survives only in the text,
  // because this error is not an errorResponse.
  std::optional<errorResponse> notFound = convertError(http::NotFound());
  EXPECT_EQ(notFound->Status, 500);
  EXPECT_EQ(notFound->Code, "error.internal");
  EXPECT_EQ(notFound->Text, "code=404, message=Not Found");
}

TEST(ErrorResponse, BodyHoldsCodeThenMessageOnly) {
  std::string body;
  // As gives something to dereference only if errStoreBadId holds an errorResponse. The whole
  // string is compared, so the order of the keys is fixed too, and a status in the body would fail
  // the test.
  WriteJson(*errStoreBadId.As<errorResponse>(), &body);
  EXPECT_EQ(body, R"({"code":"error.store.rule.id","message":"Неверный формат ID магазина"})");
  EXPECT_EQ(errStoreBadId.Message(), "Неверный формат ID магазина");

  std::string quoted;
  // The input holds real quotes and a real line break. In the raw literal below, each backslash is
  // a character of its own, so the expected body holds the two-character escapes.
  WriteJson(errorResponse(500, "error.internal", "near \"x\": syntax error\n"), &quoted);
  EXPECT_EQ(quoted, R"({"code":"error.internal","message":"near \"x\": syntax error\n"})");
}

TEST(CashAddCsResponse, ArraysAreNeverNull) {
  std::string empty;
  ASSERT_TRUE(WriteJson(cashAddCsResponse{}, &empty).ok());
  EXPECT_EQ(empty, R"({"cashs":[],"errors":[]})");

  cashAddCsResponse r;
  // The four csCash values come out as id, name, parentId and ip, in that order. The nested error
  // is written like a body of its own, so its status 400 does not appear.
  r.Errors.push_back(
      {csCash{"7", "К7", "s1", "bad"},
       errorResponse(400, "error.cash.rule.address", "Неверный формат адреса кассы")});
  std::string text;
  ASSERT_TRUE(WriteJson(r, &text).ok());
  EXPECT_EQ(
      text,
      R"({"cashs":[],"errors":[{"cash":{"id":"7","name":"К7","parentId":"s1","ip":"bad"},)"
      R"("error":{"code":"error.cash.rule.address","message":"Неверный формат адреса кассы"}}]})");
}

}  // namespace
}  // namespace api
