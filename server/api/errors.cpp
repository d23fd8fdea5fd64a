/*
 * Turns whatever error a handler ends with into the JSON a client receives. errorHandler wraps the
 * next handler and gives it a Done of its own, which asks convertError for an answer, sends one if
 * there is one, and then ends the chain with success. convertError finds the status, code and text
 * of a storage error by walking a fixed table that points at the storage's error objects.
 */
#include "api/errors.h"

#include <utility>

#include "db/types.h"

namespace api {
namespace {

struct translation {
  // Only the address is taken while the table is built; the error itself is read later, when
  // convertError compares.
  const common::Error* storage;
  int status;
  const char* code;
  const char* text;
};

// The storage errors with an answer of their own; the rest are internal.
const translation kTranslations[] = {
    {&db::ErrStoreNotFound, 404, "error.store.notFound", "Магазин не найден"},
    {&db::ErrStoreBadName, 400, "error.store.rule.name", "Неверный формат имени магазина"},
    {&db::ErrStoreNotEmpty, 423, "error.store.nonEmpty", "Магазин не пустой"},
    {&db::ErrStoreAlreadyExists, 409, "error.store.exists.name",
     "Магазин с таким именем уже существует"},
    {&db::ErrStoreMergeSelf, 400, "error.store.mergeSelf",
     "Магазин нельзя объединить с самим собой"},
    {&db::ErrStoreMergeCashNameTaken, 409, "error.store.merge.cashName",
     "В обоих магазинах есть кассы с одинаковым именем"},
    {&db::ErrStoreModificationAmbiguous, 409, "error.store.link.ambiguous",
     "Магазин с таким именем уже существует"},
    {&db::ErrCashNotFound, 404, "error.cash.notFound", "Касса не найдена"},
    {&db::ErrCashBadName, 400, "error.cash.rule.name", "Неверный формат имени кассы"},
    {&db::ErrCashBadAddress, 400, "error.cash.rule.address", "Неверный формат адреса кассы"},
    {&db::ErrCashModificationAmbiguous, 409, "error.cash.link.ambiguous",
     "Невозможно однозначно определить кассу для привязки (есть касса с таким именем и с таким "
     "адресом)"},
    {&db::ErrAdNotFound, 404, "error.ad.notFound", "Реклама не найдена"},
    {&db::ErrAdPlaylistNotFound, 404, "error.ad.playlist.notFound", "Плейлист не найден"},
    {&db::ErrMessageNotFound, 404, "error.message.notFound", "Сообщение не найдено"},
};

}  // namespace

const logger::Logger& Log() {
  // Built on the first call, so code that runs before main can log too.
  static const logger::Logger log("Api");
  return log;
}

std::optional<errorResponse> convertError(const common::Error& err) {
  if (const errorResponse* r = err.As<errorResponse>()) return *r;
  if (err.ok()) return std::nullopt;
  // The first match wins, so order matters if an error could match two entries.
  for (const translation& t : kTranslations) {
    if (err.Is(*t.storage)) {
      Log().Debug(err);
      return errorResponse(t.status, t.code, t.text);
    }
  }
  Log().Error(err);
  return errorResponse(500, "error.internal", err.Message());
}

http::Handler errorHandler(http::Handler next) {
  return [next = std::move(next)](http::ContextPtr c, http::Done done) {
    next(c, [c, done = std::move(done)](common::Error err) {
      std::optional<errorResponse> answer = convertError(err);
      // On success nothing is sent here: the handler has already written its answer.
      if (answer) {
        std::string body;
        WriteJson(*answer, &body);
        c->SendJson(answer->Status, std::move(body));
      }
      // The error has been answered, so the outer chain sees success; passing err on would let an
      // outer errorHandler answer again.
      done({});
    });
  };
}

}  // namespace api
