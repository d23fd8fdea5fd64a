// The schema migrations of store.db. Each has a text id and the statements
// that bring a file from the previous version to its own; there are no
// "down" statements. The runner (runner.h) applies them.
#pragma once

#include <string>
#include <vector>

namespace db::migrations {

struct Migration {
  std::string id;
  std::vector<std::string> up;
};

// "1": the first schema.
Migration Migration1();
// "2": cash-server ids; terminal names unique per store instead of globally.
Migration Migration2();
// "3": several interventions and positions of a terminal may share a date.
Migration Migration3();
// "4": the playlist of an ad showing.
Migration Migration4();

}  // namespace db::migrations
