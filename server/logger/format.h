// Message text of log calls (internal to the logger).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// Fills the template: %s and %v take an argument's text form, %d its integer
// form, %t its boolean form, %% is a percent sign. A colour text prints
// coloured when `colored`, plain otherwise. Misuse stays visible in the
// message: "%!d(MISSING)" for a missing argument, "%!x(<text>)" for an
// unknown verb, "%!(NOVERB)" for a trailing "%", "%!(EXTRA <texts>)" for
// arguments left over.
std::string FormatMessage(std::string_view tmpl, std::span<const Arg> args, bool colored);

}  // namespace logger
