// The request/response log, under the logger prefix "Echo".
//
// Below debug level the middleware is the inner handler itself: no cost.
// At debug level every request is logged as
//   Запрос path=<path> request=<body excerpt>
// (the first 128 bytes of the body, "..." appended when it was longer; at
// trace level the first 4096 bytes), and every answer as
//   Ответ path=<path> status=<status> latency=<duration>
// with the status green for 200 and red otherwise (an error answered by the
// framework shows the status it is answered with), and the latency magenta,
// yellow above 20 ms, red above 500 ms (colours on terminals only). The
// value of every "password" key of a JSON body is logged as "***", the key
// known by its decoded text (so "pass\u0077ord" too); the handlers see the
// body unchanged.
//
// Thread safety: the middleware may run on any number of threads at once.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"
#include "logger/logger.h"

namespace http {

// With the process-wide "Echo" logger.
Middleware EchoLogger();
// With the given logger (tests choose its threshold and outputs).
Middleware EchoLogger(logger::Logger log);

// body with the value of every key whose decoded text is "password"
// replaced by "***", and the user information of every address in a
// string value ("user:secret@host") by "***" ("***@host"); the rest of the
// text as it was. A cut or malformed body is masked as far as it reads.
std::string MaskPasswords(std::string_view body);

}  // namespace http
