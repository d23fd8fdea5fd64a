// The format gate of the catalogue: the rules of terminal names, store
// names and terminal addresses (format.cpp).
#pragma once

#include <optional>
#include <string_view>

#include "common/error.h"

namespace db {

// Tests the given values in this order and returns the first failure:
// terminal name (ErrCashBadName), store name (ErrStoreBadName), address
// (ErrCashBadAddress). A value not given is skipped.
common::Error checkFormat(std::optional<std::string_view> name,
                          std::optional<std::string_view> store,
                          std::optional<std::string_view> address);

}  // namespace db
