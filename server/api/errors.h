// How a failed API request is answered: every error becomes an
// errorResponse and is written as {"code":...,"message":...} with the
// response's status.
//
// Thread safety: both run inside the request's scheduler task; they share
// only the fixed errors and the logger.
#pragma once

#include <optional>

#include "api/types.h"
#include "common/error.h"
#include "http/http.h"
#include "logger/logger.h"

namespace api {

// The API's logger, prefix "Api".
const logger::Logger& Log();

// The answer for err, or none for success. In this order: an errorResponse
// is answered as it is (not logged); a storage error with a translation is
// logged at debug and answered with the API's code and text; anything else
// is logged as an error and answered 500 "error.internal" with its own
// text.
std::optional<errorResponse> convertError(const common::Error& err);

// Middleware: answers the error of the rest of the chain through
// convertError; the answer is written before Done is called.
http::Handler errorHandler(http::Handler next);

}  // namespace api
