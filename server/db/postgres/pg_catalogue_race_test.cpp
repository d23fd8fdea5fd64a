// Catalogue changes of two processes at once on one PostgreSQL database
// (two storages, each on its own connection): a store removed while a
// terminal is put into it never leaves the terminal in a store that is
// gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "db/postgres/storage.h"
#include "db/testing/backend_storage.h"

namespace db {
namespace {

TEST(PgCatalogueRace, RemovedStoreNeverKeepsATerminal) {
  testing::BackendStorage db(testing::Backend::kPostgres);
  ASSERT_NE(db.storage(), nullptr);
  std::unique_ptr<PgStorage> remover, adder;
  ASSERT_FALSE(PgStorage::Open(db.location(), 1, &remover));
  ASSERT_FALSE(PgStorage::Open(db.location(), 1, &adder));
  for (int i = 0; i < 40; ++i) {
    const std::string store = "Магазин " + std::to_string(i);
    Store s;
    ASSERT_FALSE(db->StoreAdd(store, &s));
    Error remove_err, add_err;
    CashWithStore cash;
    std::thread t([&] { remove_err = remover->StoreRemove(s.Id); });
    add_err = adder->CashWithStoreAdd("Касса", store, "10.0.0." + std::to_string(i), &cash);
    t.join();
    ASSERT_FALSE(add_err) << add_err.Message();
    // Either the removal came first (the terminal's store is made anew) or
    // it saw the terminal.
    if (remove_err) {
      EXPECT_TRUE(remove_err.Is(ErrStoreNotEmpty)) << remove_err.Message();
      EXPECT_EQ(cash.StoreId, s.Id);
    } else {
      EXPECT_NE(cash.StoreId, s.Id);
    }
    CashWithStore listed;
    ASSERT_FALSE(db->CashById(cash.Id, &listed)) << "терминал без магазина, попытка " << i;
    EXPECT_EQ(listed.Store, store);
  }
  EXPECT_EQ(db.raw().Int("SELECT COUNT(*) FROM cash WHERE storeid NOT IN (SELECT storeid FROM "
                         "store)"),
            0);
}

}  // namespace
}  // namespace db
