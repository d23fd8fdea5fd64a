// Opening a storage on a PostgreSQL database (the PostgreSQL storage,
// storage.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/error.h"
#include "db/storage.h"

namespace db {

// The connections a PostgreSQL storage uses unless told otherwise.
inline constexpr size_t kPostgresConnections = 4;

// Connects to PostgreSQL (a libpq URL, "postgresql://user@host:5432/scostat")
// and creates or upgrades the schema there (storage.h). Up to
// `connections` threads may call the storage at once, each on a connection
// of its own. Failures are logged under "Postgres" and returned.
Error NewPostgres(const std::string& url, std::unique_ptr<Storage>* out,
                  size_t connections = kPostgresConnections);

}  // namespace db
