// The kept newest times against the storage's own answer, on both storages:
// after commits (older, repeated and refused records among them), a
// terminal's removal, another writer's commits read again, and a new start.
#include "newest/newest.h"

#include <gtest/gtest.h>

#include <vector>

#include "db/testing/backend_storage.h"

namespace newest {
namespace {

using db::testing::Backend;

common::Time At(int64_t seconds, int32_t nanos = 0) { return common::Time{seconds, nanos, 0}; }

db::Record Document(int64_t cash, common::Time at) {
  db::Document d;
  d.Cashid = cash;
  d.Date = at;
  return d;
}
db::Record Ad(int64_t cash, common::Time at) {
  db::Ad a;
  a.Cashid = cash;
  a.Date = at;
  a.Name = "ad";
  return a;
}
db::Record Session(int64_t cash, common::Time begin) {
  db::Session s;
  s.Cashid = cash;
  s.Begin = begin;
  s.End = common::Time{begin.seconds + 60, 0, 0};
  return s;
}

class NewestTimes : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_NE(db_.storage(), nullptr);
    for (const char* name : {"Касса 1", "Касса 2", "Касса 3"}) {
      db::CashWithStore cash;
      ASSERT_FALSE(db_->CashWithStoreAdd(name, "Магазин",
                                         "10.0.0." + std::to_string(ids_.size() + 1), &cash));
      ids_.push_back(cash.Id);
    }
  }

  // Commits the records as the collection does, telling times when given.
  void Commit(std::vector<db::Record> records, Times* times) {
    std::vector<common::Error> errs;
    db_->RecordsAdd(records, &errs);
    if (times != nullptr) times->Stored(records, errs);
  }

  // The kept times equal the storage's answer for every terminal.
  void ExpectFresh(const Times& times) {
    std::vector<db::CashNewest> fresh;
    ASSERT_FALSE(db_->CashNewestListByFilter("", &fresh));
    std::vector<int64_t> ids;
    for (const db::CashNewest& c : fresh) ids.push_back(c.Cash.Id);
    const std::vector<Newest> kept = times.Of(ids);
    for (size_t i = 0; i < fresh.size(); ++i) {
      SCOPED_TRACE(fresh[i].Cash.Name);
      for (size_t k = 0; k < db::kRecordKinds; ++k) {
        EXPECT_EQ(kept[i][k].has_value(), fresh[i].Newest[k].has_value()) << k;
        if (kept[i][k] && fresh[i].Newest[k]) {
          EXPECT_EQ(common::FormatRfc3339(*kept[i][k]), common::FormatRfc3339(*fresh[i].Newest[k]))
              << k;
        }
      }
    }
  }

  db::testing::BackendStorage db_{GetParam()};
  std::vector<int64_t> ids_;
};

TEST_P(NewestTimes, FollowsCommitsAndRemovals) {
  Commit({Document(ids_[0], At(1714557600, 250000000)), Ad(ids_[1], At(1714557000))}, nullptr);
  Times times(db_.storage());
  ASSERT_FALSE(times.Load());
  ExpectFresh(times);

  // A newer and an older record, a repeated one, a session: only the
  // newest of each kind counts, a session by its begin.
  Commit({Document(ids_[0], At(1714557700, 5)), Document(ids_[0], At(1714550000)),
          Ad(ids_[1], At(1714557000)), Session(ids_[2], At(1714500000)),
          Document(ids_[2], common::Time{1714557900, 0, 3 * 3600})},
         &times);
  ExpectFresh(times);
  EXPECT_EQ(common::FormatRfc3339(*times.Of(ids_[0])[1]), "2024-05-01T10:01:40.000000005Z");

  ASSERT_FALSE(db_->CashRemove(ids_[1]));
  times.Removed(ids_[1]);
  EXPECT_EQ(times.Of(ids_[1]), Newest{});
  ExpectFresh(times);

  // Another writer's commits show after the next read; a new start reads
  // the same.
  Commit({Ad(ids_[0], At(1714600000))}, nullptr);
  ASSERT_FALSE(times.Refresh());
  ExpectFresh(times);
  Times restarted(db_.storage());
  ASSERT_FALSE(restarted.Load());
  ExpectFresh(restarted);
  EXPECT_EQ(restarted.Of(ids_[0]), times.Of(ids_[0]));
}

INSTANTIATE_TEST_SUITE_P(Backends, NewestTimes, ::testing::ValuesIn(db::testing::kBackends),
                         [](const auto& info) { return db::testing::BackendName(info.param); });

}  // namespace
}  // namespace newest
