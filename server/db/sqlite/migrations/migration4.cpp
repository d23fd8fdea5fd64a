#include "db/sqlite/migrations/migration.h"

namespace db::migrations {

// SQLite takes the double-quoted empty name as the empty text, so every
// existing showing gets an empty playlist.
Migration Migration4() {
  return {
      "4",
      {
          "ALTER TABLE ad ADD COLUMN playlist_name TEXT NOT NULL DEFAULT \"\"",
      },
  };
}

}  // namespace db::migrations
