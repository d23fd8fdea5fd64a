// /api/setup: what a fresh install needs to tell its operator: the address
// the terminals connect to (GRPC_ADDRESS as the server listens on it) and
// how often the server asks them for records (UPDATE_REQUEST_INTERVAL), so
// that the console can explain the first steps.
//
//   POST /api/setup → {"grpc_address": "0.0.0.0:4444", "request_interval": 3600}
//
// request_interval is in whole seconds. A viewer's route.
#pragma once

#include <string>

#include "api/api.h"
#include "common/time.h"

namespace api {

MoreRoutes SetupRoutes(std::string grpc_address, common::Duration request_interval);

}  // namespace api
