// The REST API's own records: the error answer with the fixed API errors,
// the request bodies it binds and the answers it builds beside the storage
// records (whose JSON forms are in db/json/json.h).
//
// Thread safety: the fixed errors are immutable and shared by all requests;
// every other value belongs to one request.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/json/json.h"
#include "db/types.h"

namespace api {

// An error that carries its own HTTP answer. Its message is Text, so it
// travels through ordinary error returns and is answered unchanged. The
// answer's body holds exactly "code" then "message"; Status is not written.
class errorResponse : public common::ErrorInfo {
 public:
  errorResponse(int status, std::string code, std::string text)
      : Status(status), Code(std::move(code)), Text(std::move(text)) {}
  std::string Message() const override { return Text; }

  // A new error answering status, code and text.
  static common::Error New(int status, std::string code, std::string text) {
    return common::Error::Make<errorResponse>(status, std::move(code), std::move(text));
  }

  int Status;
  std::string Code;
  std::string Text;  // the "message" of the answer
};

// {"code":...,"message":...}, appended to *out.
void WriteJson(const errorResponse& v, std::string* out);

// ---- Fixed API errors (compared by identity) ----------------------------

inline const common::Error errCashBadId =
    errorResponse::New(400, "error.cash.rule.id", "Неверный формат ID кассы");
inline const common::Error errCashNameExists =
    errorResponse::New(409, "error.cash.exists.name", "Касса с таким именем уже существует");
inline const common::Error errCashAddressExists =
    errorResponse::New(409, "error.cash.exists.address", "Касса с таким адресом уже существует");
inline const common::Error errStoreBadId =
    errorResponse::New(400, "error.store.rule.id", "Неверный формат ID магазина");
inline const common::Error errBind =
    errorResponse::New(400, "error.bind", "Ошибка разбора запроса");
inline const common::Error errBindContentType =
    errorResponse::New(415, "error.bind.contentType",
                       "Тело запроса должно быть в формате JSON (Content-Type: application/json)");
inline const common::Error errBadInterventionType =
    errorResponse::New(400, "error.intervention.badType", "Неверный тип вмешательства");
inline const common::Error errCashServerBadUrl =
    errorResponse::New(400, "error.cashserver.url", "Неверный адрес кассового сервера");
inline const common::Error errCashServerBadResponse = errorResponse::New(
    502, "error.cashserver.badResponse", "Ошибка разбора данных с кассового сервера");
inline const common::Error errCashServerBadNetwork = errorResponse::New(
    400, "error.cashserver.network", "Не удалось подключиться к кассовому серверу");
inline const common::Error errCashServerFailed = errorResponse::New(
    500, "error.cashserver.internal", "Кассовый сервер сообщил о внутренней ошибке");
inline const common::Error errCashServerAccessDenied = errorResponse::New(
    403, "error.cashserver.accessDenied", "Пользователь не существует или недостаточно прав");
inline const common::Error errCashNameTooLong =
    errorResponse::New(400, "error.cash.rule.name.length", "Имя кассы длиннее 128 символов");
inline const common::Error errStoreNameTooLong =
    errorResponse::New(400, "error.store.rule.name.length", "Имя магазина длиннее 128 символов");
inline const common::Error errCashAddressTooLong =
    errorResponse::New(400, "error.cash.rule.address.length", "Адрес кассы длиннее 64 символов");
inline const common::Error errTrendBadBucket =
    errorResponse::New(400, "error.trend.badBucket", "Неверный размер интервала графика");
inline const common::Error errStateBadSilentHours = errorResponse::New(
    400, "error.state.badSilentHours",
    "Неверное число часов без данных: нужно положительное число не больше 8784");
inline const common::Error errListBadLimit = errorResponse::New(
    400, "error.list.badLimit", "Неверный размер страницы: нужно целое число от 1 до 10000");
inline const common::Error errListBadOffset = errorResponse::New(
    400, "error.list.badOffset", "Неверное смещение страницы: нужно целое число не меньше 0");
inline const common::Error errListBadSort =
    errorResponse::New(400, "error.list.badSort", "Неизвестное поле сортировки списка");
inline const common::Error errListBadQuery =
    errorResponse::New(400, "error.list.badQuery", "Строка поиска должна быть текстом");
inline const common::Error errStateBadOnly = errorResponse::New(
    400, "error.state.badOnly",
    "Неверный отбор касс: нужно online, offline, never или problems");
inline const common::Error errTrendBadZone =
    errorResponse::New(400, "error.trend.badZone", "Неизвестный часовой пояс графика");
inline const common::Error errTrendTooManyBuckets = errorResponse::New(
    400, "error.trend.tooManyBuckets", "Слишком много интервалов графика (больше 10000)");
// A store's zone that is not a zone of the system's zone files (named in
// the text), and hours that hours::Parse refused (its text).
common::Error errStoreBadZone(const std::string& name);
common::Error errStoreBadHours(const common::Error& parse);
inline const common::Error errCrossSite =
    errorResponse::New(403, "error.crossSite", "Запросы со страниц других сайтов запрещены");
inline const common::Error errUnknownHost = errorResponse::New(
    403, "error.host",
    "Имя сервера в запросе не разрешено: добавьте его в SERVER_NAMES или обратитесь по IP-адресу");
inline const common::Error errAuthRequired =
    errorResponse::New(401, "error.auth.required", "Требуется вход");
inline const common::Error errAuthInvalid =
    errorResponse::New(401, "error.auth.invalid", "Неверное имя пользователя или пароль");
inline const common::Error errAuthForbidden =
    errorResponse::New(403, "error.auth.forbidden", "Недостаточно прав");
inline const common::Error errAuthTooManyAttempts = errorResponse::New(
    429, "error.auth.tooManyAttempts", "Слишком много неудачных попыток входа, повторите позже");

// ---- Request bodies -------------------------------------------------------
// Each ReadJson reads a JSON object: keys the record does not have are
// ignored, null leaves a field's zero value, any other JSON type than the
// field's fails.

// The body of every statistics route. An absent or null time is the zero
// Time; times are RFC 3339 texts and keep their offsets. The overall routes
// count the terminals of the store Store alone when it is given (an
// integer); the routes of one terminal ignore it.
// A statistics period. Its bounds are instants: one written with any
// offset is read as the same instant in UTC, the form of the stored dates,
// so that every offset selects the same records.
struct baseStatsRequest {
  common::Time From;             // from
  common::Time To;               // to
  std::optional<int64_t> Store;  // store
};
common::Error ReadJson(const nlohmann::json& j, baseStatsRequest* out);

// The body of the trend routes: the period as for the statistics (its
// bounds instants; without from, from the scope's first stored record), the bucket size ("hour", "day", "week"; absent, null or
// empty: chosen by the period's length) and the zone whose calendar the
// buckets follow.
struct trendRequest {
  common::Time From;   // from
  common::Time To;     // to
  std::string Bucket;  // bucket
  std::string Tz;      // tz: an IANA zone name; empty: the scope's store's, or the chain's
};
common::Error ReadJson(const nlohmann::json& j, trendRequest* out);

// The optional body of the fleet status routes: after how many hours of
// opening time without a stored record a connected terminal counts as a
// problem (silent_hours, a number; absent or null: 2). The handler checks
// it is positive and at most a leap year's 8784 (errStateBadSilentHours).
// The list route also takes only: its terminals in one state ("online",
// "offline", "never") or those that are problems ("problems"); absent or
// null: all (another text: errStateBadOnly).
struct cashStateRequest {
  std::optional<double> SilentHours;  // silent_hours
  std::optional<std::string> Only;    // only
};
common::Error ReadJson(const nlohmann::json& j, cashStateRequest* out);

// The body of the import from the cash server; every field is required.
struct cashAddCsRequest {
  std::string Address;   // address: host[:port] (see cashServerBaseUrl)
  std::string User;      // user
  std::string Password;  // password: only for the authorization header
};
common::Error ReadJson(const nlohmann::json& j, cashAddCsRequest* out);

// The body of the store routes: the store's name (as db::ReadJson reads a
// store), and the members of its time that the request gives, checked by
// the route. zone: an IANA name, or null to clear it; hours: the object of
// hours::Format, or null to clear them, kept as sent. A member left out is
// not given, so an edit keeps what is stored.
struct storeRequest {
  std::string Name;                     // name
  std::optional<db::NullString> Zone;   // zone: a string or null, else a failure
  std::optional<nlohmann::json> Hours;  // hours
};
common::Error ReadJson(const nlohmann::json& j, storeRequest* out);

// The body of /api/store/:id/merge: the store that takes the terminals.
struct storeMergeRequest {
  std::optional<int64_t> Into;  // into
};
common::Error ReadJson(const nlohmann::json& j, storeMergeRequest* out);

// ---- Answers ---------------------------------------------------------------

// The answer of the two removals: {}.
struct emptyResponse {};
common::Error WriteJson(const emptyResponse& v, std::string* out);

// The answer of the two list routes: {"list":[...]}, never null.
template <class T>
struct baseListResponse {
  std::vector<T> List;  // list
};

template <class T>
common::Error WriteJson(const baseListResponse<T>& v, std::string* out) {
  std::string text = "{\"list\":[";
  for (size_t i = 0; i < v.List.size(); ++i) {
    if (i > 0) text += ',';
    if (common::Error err = db::WriteJson(v.List[i], &text)) return err;
  }
  text += "]}";
  *out += text;
  return {};
}

// ---- Records of the cash server -------------------------------------------
// Values absent from the cash server's objects stay empty.

// One terminal as the cash server lists it; all values are JSON strings.
struct csCash {
  std::string Id;        // id: the cash server's terminal id
  std::string Name;      // name
  std::string ParentId;  // parentId: the cash server's id of its shop
  std::string Ip;        // ip
};

// One shop: its id and name.
struct csKeyValue {
  std::string Key;    // key
  std::string Value;  // value
};

// The cash server's error body.
struct csError {
  int64_t ErrorCode = 0;       // errorCode (a JSON number)
  std::string ErrorClassName;  // errorClassName
  std::string Url;             // url
  std::string Message;         // message
};

// The lists read from the cash server. A null entry reads as an empty
// record; an entry of another type than an object fails.
common::Error ReadJson(const nlohmann::json& j, std::vector<csCash>* out);
common::Error ReadJson(const nlohmann::json& j, std::vector<csKeyValue>* out);
// A null body reads as an empty csError.
common::Error ReadJson(const nlohmann::json& j, csError* out);

// What the two calls to the cash server brought back.
struct cashServerLists {
  std::vector<csCash> Cashes;
  std::vector<csKeyValue> Shops;
};

// A terminal of the import that was not stored, with the reason.
struct errorCashAddCs {
  csCash Cash;          // cash: as the cash server sent it
  errorResponse Error;  // error
};

// The answer of the import.
struct cashAddCsResponse {
  std::vector<db::CashWithStore> Cashs;  // cashs: in the order stored
  std::vector<errorCashAddCs> Errors;    // errors
};
common::Error WriteJson(const cashAddCsResponse& v, std::string* out);

}  // namespace api
