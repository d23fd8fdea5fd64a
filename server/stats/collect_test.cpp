// The record steps of a stream (identification, request cycle, converting
// and storing a message) against a real store.db.
#include "stats/collect.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "db/sqlite/open.h"
#include "db/storage.h"
#include "server_process.h"
#include "stats/stats.h"
#include "stats/wire.h"

namespace stats {
namespace {

// Sets both parts as given, so tests can place records a single nanosecond apart.
google::protobuf::Timestamp Ts(int64_t seconds, int32_t nanos) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(seconds);
  ts.set_nanos(nanos);
  return ts;
}

google::protobuf::Duration Du(int64_t seconds) {
  google::protobuf::Duration d;
  d.set_seconds(seconds);
  return d;
}

// Gives each test its own database with one registered terminal at 10.0.0.5. RequestCash and
// RequestUpdate are called on it directly, while Store joins RecordFromMsg to the storage as a
// stream would.
class CollectTest : public ::testing::Test {
 protected:
  // ASSERT_FALSE on an error means success here. cash_ receives the stored terminal, whose id and
  // address the tests use.
  void SetUp() override {
    ASSERT_FALSE(db::NewSqlite3(dir_.File("store.db"), &storage_));
    ASSERT_FALSE(storage_->CashWithStoreAdd("Касса 1", "Магазин", "10.0.0.5", &cash_));
  }

  db::Storage* storage() { return storage_.get(); }

  // Converts the message and stores its record as the stream does; no
  // error for a message without a record.
  common::Error Store(const Stat& msg) {
    std::optional<db::Record> record = RecordFromMsg(cash_.Id, msg, connections_);
    // A refused record also ends here, so success from Store does not prove that something was
    // stored; tests read the record back or look at the counts.
    if (!record) return {};
    std::vector<db::Record> group{std::move(*record)};
    std::vector<common::Error> errs;
    // The storage takes records in groups and reports an error for each; a group of one has its
    // result at index 0.
    storage_->RecordsAdd(group, &errs);
    return errs.at(0);
  }

  // The limits of each request, in the order sent.
  std::vector<const Limits*> LimitsOf(const std::vector<StatsRequest>& requests) {
    // The pointers lead into the given requests, so the vector must outlive them and stay
    // unchanged while they are used.
    std::vector<const Limits*> out;
    for (const StatsRequest& r : requests) {
      switch (r.request_case()) {
        case StatsRequest::kAds:
          out.push_back(&r.ads().limits());
          break;
        case StatsRequest::kDocuments:
          out.push_back(&r.documents().limits());
          break;
        case StatsRequest::kInterventions:
          out.push_back(&r.interventions().limits());
          break;
        case StatsRequest::kPositions:
          out.push_back(&r.positions().limits());
          break;
        case StatsRequest::kSessions:
          out.push_back(&r.sessions().limits());
          break;
        case StatsRequest::REQUEST_NOT_SET:
          // Records a failure without leaving the function, so the result is then shorter than the
          // list of requests.
          ADD_FAILURE() << "request without a member";
      }
    }
    return out;
  }

  // Declared before storage_, so it is destroyed after it: the database is closed before its
  // directory object goes.
  testsupport::TempDir dir_;
  std::unique_ptr<db::Storage> storage_;
  db::CashWithStore cash_;
  // New for each test, so refusal counts start from nothing.
  Connections connections_;
};

// A peer carries a scheme, an address and a port; only the address decides the match, and the port
// may be whatever the connection got.
TEST_F(CollectTest, RequestCashByPeer) {
  struct Case {
    const char* peer;
    common::Error want;
  } cases[] = {
      {"", ErrGetIp},
      {"ipv4:10.0.0.9:5000", db::ErrCashNotFound},
      {"ipv6:[::1]:5000", db::ErrCashNotFound},
      {"ipv6:%5B::ffff:10.0.0.5%5D:5000", db::ErrCashNotFound},
  };
  for (const Case& c : cases) {
    db::CashWithStore got;
    EXPECT_TRUE(RequestCash(storage(), c.peer, &got).Is(c.want)) << c.peer;
  }
  db::CashWithStore got;
  // The same terminal from another port is found, and its store's name comes with it.
  ASSERT_FALSE(RequestCash(storage(), "ipv4:10.0.0.5:43210", &got));
  EXPECT_EQ(got.Id, cash_.Id);
  EXPECT_EQ(got.Address, "10.0.0.5");
  EXPECT_EQ(got.Store, "Магазин");
}

// Nothing is stored yet, so each look-up has to succeed without a record and give the epoch.
TEST_F(CollectTest, FirstCycleAsksFromTheEpochInKindOrder) {
  std::vector<StatsRequest> requests;
  // The largest uint32_t, to show that the limit reaches the wire without being cut or turned
  // negative.
  ASSERT_FALSE(RequestUpdate(storage(), cash_, 4294967295u, &requests));
  // An ASSERT, because the loop below indexes both vectors up to 4.
  ASSERT_EQ(requests.size(), 5u);
  // The order is part of the contract, so it is compared position by position and not as a set.
  const StatsRequest::RequestCase order[] = {StatsRequest::kAds, StatsRequest::kDocuments,
                                             StatsRequest::kInterventions, StatsRequest::kPositions,
                                             StatsRequest::kSessions};
  std::vector<const Limits*> limits = LimitsOf(requests);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(requests[i].request_case(), order[i]);
    // The epoch is sent as a present field.
    EXPECT_TRUE(limits[i]->has_after());
    EXPECT_EQ(limits[i]->after().seconds(), 0);
    EXPECT_EQ(limits[i]->after().nanos(), 0);
    EXPECT_EQ(limits[i]->max_count(), 4294967295u);
  }
}

// The limit must be the newest date stored, not the last one inserted, and must keep its
// nanoseconds, or records would be sent again or skipped.
TEST_F(CollectTest, NextCycleAsksAfterTheNewestStoredToTheNanosecond) {
  // ASSERT_FALSE returns from this lambda only; after a failed store the test goes on and reports
  // further differences.
  auto send = [&](const Stat& msg) { ASSERT_FALSE(Store(msg)); };
  // The greatest value is in the middle: taking the first or the last insertion would give 5 or 7.
  // 123456789 would also lose its final digits if dates were kept in microseconds.
  for (int32_t nanos : {5, 123456789, 7}) {
    Stat ad;
    *ad.mutable_ad()->mutable_date() = Ts(1714557600, nanos);
    send(ad);
    Stat doc;
    *doc.mutable_document()->mutable_date() = Ts(1714557700, nanos);
    send(doc);
    Stat iv;
    *iv.mutable_intervention()->mutable_date() = Ts(1714557800, nanos);
    send(iv);
    Stat pos;
    *pos.mutable_position()->mutable_date() = Ts(1714557900, nanos);
    send(pos);
  }
  // The newest session by begin ends before an older one does.
  Stat long_session;
  *long_session.mutable_session()->mutable_begin() = Ts(1714558000, 1);
  *long_session.mutable_session()->mutable_end() = Ts(1714569000, 0);
  // Begins 100 seconds before the next session but ends 10800 seconds after it, so ordering by end
  // would choose this one.
  send(long_session);
  Stat newest_session;
  *newest_session.mutable_session()->mutable_begin() = Ts(1714558100, 999999999);
  *newest_session.mutable_session()->mutable_end() = Ts(1714558200, 0);
  // Expected as the newest, with the largest possible nanoseconds in its begin.
  send(newest_session);

  std::vector<StatsRequest> requests;
  // A limit of zero goes out as zero; it is not replaced by a default.
  ASSERT_FALSE(RequestUpdate(storage(), cash_, 0, &requests));
  std::vector<const Limits*> limits = LimitsOf(requests);
  ASSERT_EQ(limits.size(), 5u);
  // The last entry is the begin of the second session, in the order ads, documents, interventions,
  // positions, sessions.
  const int64_t want_seconds[] = {1714557600, 1714557700, 1714557800, 1714557900, 1714558100};
  const int32_t want_nanos[] = {123456789, 123456789, 123456789, 123456789, 999999999};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(limits[i]->after().seconds(), want_seconds[i]) << i;
    EXPECT_EQ(limits[i]->after().nanos(), want_nanos[i]) << i;
    EXPECT_EQ(limits[i]->max_count(), 0u);
  }
}

// cash_ keeps the values from SetUp throughout, as a stream keeps the terminal it identified,
// while the stored one is edited beneath it.
TEST_F(CollectTest, CycleFailsWhenTheTerminalChanged) {
  std::vector<StatsRequest> requests;
  db::CashWithStore edited;
  // A new name or store does not matter.
  ASSERT_FALSE(storage()->CashEdit(cash_.Id, "Касса 2", "Другой", "10.0.0.5", &edited));
  // Success, although the stored name and store now differ from those in cash_.
  EXPECT_FALSE(RequestUpdate(storage(), cash_, 0, &requests));

  // RequestUpdate appends, so the five requests of the successful cycle must go before the
  // emptiness check below.
  requests.clear();
  ASSERT_FALSE(storage()->CashEdit(cash_.Id, "Касса 2", "Другой", "10.0.0.6", &edited));
  EXPECT_TRUE(RequestUpdate(storage(), cash_, 0, &requests).Is(ErrCashChanged));
  // The terminal is checked before the first request is built, so nothing was appended.
  EXPECT_TRUE(requests.empty());

  ASSERT_FALSE(storage()->CashRemove(cash_.Id));
  // A removed terminal gives the same error as a changed address; the storage's own error is not
  // passed on.
  EXPECT_TRUE(RequestUpdate(storage(), cash_, 0, &requests).Is(ErrCashChanged));
}

// Sends one message of each kind and reads it back. Within a message the durations all differ, and
// each date has its own nanoseconds from 11 to 16, so swapped fields would show.
TEST_F(CollectTest, StoresEveryKindFieldForField) {
  Stat ad;
  Ad* a = ad.mutable_ad();
  *a->mutable_date() = Ts(1714557600, 11);
  *a->mutable_duration() = Du(5);
  a->set_name("Скидки недели");
  a->set_path("/media/ads/1.mp4");
  a->set_index(3);
  *a->mutable_target_duration() = Du(15);
  a->set_screen(1);
  a->set_playlist_name("День");
  ASSERT_FALSE(Store(ad));
  db::Ad got_ad;
  ASSERT_FALSE(storage()->AdLast(cash_.Id, &got_ad));
  // An id of zero is what a look-up gives when nothing is stored, so this proves that the ad was
  // written.
  EXPECT_NE(got_ad.Id, 0);
  EXPECT_EQ(got_ad.Date, (common::Time{1714557600, 11, 0}));
  EXPECT_EQ(got_ad.Duration, 5 * common::kSecond);
  EXPECT_EQ(got_ad.Name, "Скидки недели");
  EXPECT_EQ(got_ad.Path, "/media/ads/1.mp4");
  EXPECT_EQ(got_ad.Index, 3);
  EXPECT_EQ(got_ad.TargetDuration, 15 * common::kSecond);
  EXPECT_EQ(got_ad.ScreenIndex, 1);
  EXPECT_EQ(got_ad.PlaylistName, "День");

  Stat doc;
  Document* d = doc.mutable_document();
  *d->mutable_date() = Ts(1714557700, 12);
  *d->mutable_duration() = Du(100);
  *d->mutable_duration_forming() = Du(60);
  *d->mutable_duration_payment() = Du(30);
  *d->mutable_duration_processing() = Du(5);
  *d->mutable_duration_access_test() = Du(3);
  *d->mutable_duration_attendant_mode() = Du(2);
  *d->mutable_duration_not_acceptable() = Du(99);
  // Equal to the two payments together, 12505 + 112545 = 125050. CheckRecord's contract does not
  // ask for this match; it only keeps the sample plausible.
  d->set_sum(125050);
  d->set_positions_count(4);
  d->set_help(true);
  d->set_bags(2);
  d->set_has_client_card(true);
  d->set_closed(true);
  Document::Payment* p1 = d->add_payments();
  p1->set_type(Document::Payment::BONUS);
  p1->set_sum(12505);
  Document::Payment* p2 = d->add_payments();
  p2->set_type(Document::Payment::GIFTCARD);
  p2->set_sum(112545);
  // Codes are signed, so a negative one must survive the trip. The first payment sends none.
  p2->set_code(-2);
  ASSERT_FALSE(Store(doc));
  db::Document got_doc;
  ASSERT_FALSE(storage()->DocumentLast(cash_.Id, &got_doc));
  EXPECT_EQ(got_doc.Date, (common::Time{1714557700, 12, 0}));
  // The 99 seconds sent as duration_not_acceptable equal none of the durations expected here, so
  // they would show if they landed in one of them.
  EXPECT_EQ(got_doc.Duration, 100 * common::kSecond);
  EXPECT_EQ(got_doc.DurationForming, 60 * common::kSecond);
  EXPECT_EQ(got_doc.DurationPayment, 30 * common::kSecond);
  EXPECT_EQ(got_doc.DurationProcessing, 5 * common::kSecond);
  EXPECT_EQ(got_doc.DurationAccessTest, 3 * common::kSecond);
  EXPECT_EQ(got_doc.DurationAttendantMode, 2 * common::kSecond);
  EXPECT_EQ(got_doc.Sum, 125050u);
  EXPECT_EQ(got_doc.Positions, 4u);
  EXPECT_TRUE(got_doc.Help);
  // Never set in the message: an absent flag is read as false, and it does not take the value of
  // Help beside it.
  EXPECT_FALSE(got_doc.Cashier);
  EXPECT_EQ(got_doc.Bags, 2u);
  EXPECT_TRUE(got_doc.ClientCard);
  EXPECT_TRUE(got_doc.Closed);
  ASSERT_EQ(got_doc.Payments.size(), 2u);
  // The wire's BONUS is stored as 3 and GIFTCARD as 4, in the order the payments were added.
  EXPECT_EQ(got_doc.Payments[0].Type, 3);
  EXPECT_EQ(got_doc.Payments[0].Sum, 12505u);
  EXPECT_EQ(got_doc.Payments[1].Type, 4);
  EXPECT_EQ(got_doc.Payments[1].Code, -2);
  EXPECT_EQ(got_doc.Payments[1].Sum, 112545u);

  Stat iv;
  Intervention* i = iv.mutable_intervention();
  *i->mutable_date() = Ts(1714557800, 13);
  i->set_type(Intervention::CHECK_CANCEL);
  *i->mutable_duration_access_test() = Du(4);
  *i->mutable_duration_attendant_mode() = Du(1);
  i->set_check_status(Intervention::CLOSED);
  i->set_message("Проверка возраста");
  ASSERT_FALSE(Store(iv));
  db::Intervention got_iv;
  ASSERT_FALSE(storage()->InterventionLast(cash_.Id, &got_iv));
  EXPECT_EQ(got_iv.Date, (common::Time{1714557800, 13, 0}));
  // CHECK_CANCEL is stored as 6, and CLOSED below as 3, the highest values the bounds accept.
  EXPECT_EQ(got_iv.Type, 6);
  EXPECT_EQ(got_iv.DurationAccessTest, 4 * common::kSecond);
  EXPECT_EQ(got_iv.DurationAttendantMode, 1 * common::kSecond);
  EXPECT_EQ(got_iv.CheckStatus, 3);
  EXPECT_EQ(got_iv.Message, "Проверка возраста");

  Stat pos;
  Position* p = pos.mutable_position();
  *p->mutable_date() = Ts(1714557900, 14);
  // Some flags are set and others left out, so the checks below can tell neighbouring flags apart.
  p->set_in_edit(true);
  p->set_barcode("4600000000017");
  p->set_weight_from_scales(true);
  p->set_bypass_weightcontrol(true);
  p->set_age(18);
  p->set_low_weight(true);
  p->set_not_found(true);
  *p->mutable_duration_weighting() = Du(1);
  *p->mutable_duration_adding() = Du(2);
  *p->mutable_duration_placed() = Du(3);
  ASSERT_FALSE(Store(pos));
  db::Position got_pos;
  ASSERT_FALSE(storage()->PositionLast(cash_.Id, &got_pos));
  EXPECT_EQ(got_pos.Date, (common::Time{1714557900, 14, 0}));
  EXPECT_FALSE(got_pos.InCashier);
  EXPECT_TRUE(got_pos.InEdit);
  EXPECT_EQ(got_pos.Barcode, "4600000000017");
  EXPECT_FALSE(got_pos.Fractional);
  EXPECT_TRUE(got_pos.FromScales);
  EXPECT_FALSE(got_pos.VisualVerify);
  EXPECT_TRUE(got_pos.BypassWeightControl);
  EXPECT_EQ(got_pos.MinAge, 18u);
  EXPECT_FALSE(got_pos.FuzzyWeight);
  EXPECT_TRUE(got_pos.LowWeight);
  EXPECT_FALSE(got_pos.WrongWeight);
  EXPECT_TRUE(got_pos.NotFound);
  EXPECT_EQ(got_pos.DurationWeighting, 1 * common::kSecond);
  EXPECT_EQ(got_pos.DurationAdding, 2 * common::kSecond);
  EXPECT_EQ(got_pos.DurationPlaced, 3 * common::kSecond);

  Stat session;
  *session.mutable_session()->mutable_begin() = Ts(1714558000, 15);
  *session.mutable_session()->mutable_end() = Ts(1714558100, 16);
  *session.mutable_session()->mutable_duration() = Du(1);
  // The duration sent, one second, contradicts the 100 seconds between begin and end. The session
  // is stored all the same, since that value is not kept.
  ASSERT_FALSE(Store(session));
  db::Session got_session;
  ASSERT_FALSE(storage()->SessionLast(cash_.Id, &got_session));
  EXPECT_EQ(got_session.Begin, (common::Time{1714558000, 15, 0}));
  EXPECT_EQ(got_session.End, (common::Time{1714558100, 16, 0}));
}

TEST_F(CollectTest, AbsentTimesAndEmptyMessages) {
  // An ad without a date reads as dated at the epoch, and is refused.
  Stat ad;
  ad.mutable_ad()->set_name("Без даты");
  // A refusal is not an error for Store: RecordFromMsg gives nullopt and nothing reaches the
  // storage.
  ASSERT_FALSE(Store(ad));
  db::Ad got;
  ASSERT_FALSE(storage()->AdLast(cash_.Id, &got));
  // The look-up succeeds with no ad found, which leaves the id at zero.
  EXPECT_EQ(got.Id, 0);
  // Kind 0 is the ad's position in db::Record. The whole map is compared, so a second refusal or
  // another key would fail the test.
  EXPECT_EQ(connections_.RefusedCounts(),
            (std::map<Connections::RefusedKey, uint64_t>{{{0, "date", "too_early"}, 1}}));

  // A message without a record stores nothing and is no error.
  EXPECT_FALSE(Store(Stat()));
  db::Session none;
  ASSERT_FALSE(storage()->SessionLast(cash_.Id, &none));
  EXPECT_EQ(none.Id, 0);
}

// A terminal may send the same ad twice. The second insertion must fail by itself, without
// RecordFromMsg noticing the repeat.
TEST_F(CollectTest, RepeatedAdIsRejectedByTheStorage) {
  Stat ad;
  *ad.mutable_ad()->mutable_date() = Ts(1714557600, 1);
  ASSERT_FALSE(Store(ad));
  // Success here means an error was returned: the same terminal sent an ad with the same date.
  EXPECT_TRUE(Store(ad));
  // Positions have no uniqueness rule: a repeat is stored again.
  Stat pos;
  *pos.mutable_position()->mutable_date() = Ts(1714557600, 1);
  EXPECT_FALSE(Store(pos));
  EXPECT_FALSE(Store(pos));
}

}  // namespace
}  // namespace stats
