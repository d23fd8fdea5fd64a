// The collection service's logger (prefix "Stats").
#pragma once

#include "logger/logger.h"

namespace stats {

const logger::Logger& Log();

}  // namespace stats
