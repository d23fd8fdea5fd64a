// Collection end to end: the real scostat executable on free loopback
// ports with a real store.db, and simulated terminals as gRPC clients.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite/open.h"
#include "db/storage.h"
#include "server_process.h"
#include "stats/wire.h"
#include "statsapi.grpc.pb.h"
#include "terminal.h"

namespace {

using std::chrono::milliseconds;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

// Upper bound for most waits on the terminals, and the client deadline in the IPv6 test, where a
// blocking Read would otherwise hang if the server did not end the call.
constexpr milliseconds kWait{10000};
// How far ahead of the server's clock a record may be dated.
constexpr common::Duration kClockToleranceForTest = 10 * common::kMinute;

// Nanos are given apart from seconds so that tests can check the full precision of a stored date:
// Ts(1714557600, 11) is read back from store.db as 2024-05-01 10:00:00.000000011+00:00, while with
// nanos 0 the text has no fraction at all.
google::protobuf::Timestamp Ts(int64_t seconds, int32_t nanos) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(seconds);
  ts.set_nanos(nanos);
  return ts;
}

// Whole seconds, which store.db holds as nanoseconds: Du(5) is read back as 5000000000. A negative
// argument is possible and is used to provoke a refusal.
google::protobuf::Duration Du(int64_t seconds) {
  google::protobuf::Duration d;
  d.set_seconds(seconds);
  return d;
}

// One terminal's record of each kind, every field set, with
// duration_not_acceptable (which is not kept) set too.
std::vector<stats::Stat> OneOfEachKind() {
  // The records follow the order in which the server asks for the kinds, and their dates end in 11
  // to 15 ns, so a value taken from the wrong kind shows up in a comparison.
  std::vector<stats::Stat> out;
  // Each pointer is finished with before the next emplace_back, which may reallocate the vector
  // and move the messages.
  stats::Ad* ad = out.emplace_back().mutable_ad();
  *ad->mutable_date() = Ts(1714557600, 11);
  *ad->mutable_duration() = Du(5);
  ad->set_name("Скидки недели");
  ad->set_path("/media/ads/1.mp4");
  ad->set_index(3);
  *ad->mutable_target_duration() = Du(15);
  ad->set_screen(1);
  ad->set_playlist_name("День");

  stats::Document* doc = out.emplace_back().mutable_document();
  *doc->mutable_date() = Ts(1714557700, 12);
  *doc->mutable_duration() = Du(100);
  *doc->mutable_duration_forming() = Du(60);
  *doc->mutable_duration_payment() = Du(30);
  *doc->mutable_duration_processing() = Du(5);
  *doc->mutable_duration_access_test() = Du(3);
  *doc->mutable_duration_attendant_mode() = Du(2);
  *doc->mutable_duration_not_acceptable() = Du(99);
  // The figures agree with each other: the payments below make 12505 + 112545 = 125050, and the
  // five partial durations above make 60 + 30 + 5 + 3 + 2 = 100 s, the whole duration.
  doc->set_sum(125050);
  doc->set_positions_count(4);
  doc->set_help(true);
  doc->set_bags(2);
  doc->set_has_client_card(true);
  doc->set_closed(true);
  // The first payment leaves its code unset, which must be stored as 0; the second has -2, which
  // must keep its sign.
  stats::Document::Payment* bonus = doc->add_payments();
  bonus->set_type(stats::Document::Payment::BONUS);
  bonus->set_sum(12505);
  stats::Document::Payment* other = doc->add_payments();
  other->set_type(stats::Document::Payment::GIFTCARD);
  other->set_sum(112545);
  other->set_code(-2);

  stats::Intervention* iv = out.emplace_back().mutable_intervention();
  *iv->mutable_date() = Ts(1714557800, 13);
  iv->set_type(stats::Intervention::CHECK_CANCEL);
  *iv->mutable_duration_access_test() = Du(4);
  *iv->mutable_duration_attendant_mode() = Du(1);
  iv->set_check_status(stats::Intervention::PAYMENT);
  iv->set_message("Проверка возраста");

  stats::Position* pos = out.emplace_back().mutable_position();
  *pos->mutable_date() = Ts(1714557900, 14);
  // The flags set here lie between others left false, so a flag written to a neighbouring column
  // changes the expected row.
  pos->set_in_edit(true);
  pos->set_barcode("4600000000017");
  pos->set_weight_from_scales(true);
  pos->set_age(18);
  pos->set_weight_error(true);
  *pos->mutable_duration_weighting() = Du(1);
  *pos->mutable_duration_adding() = Du(2);
  *pos->mutable_duration_placed() = Du(3);

  stats::Session* session = out.emplace_back().mutable_session();
  *session->mutable_begin() = Ts(1714558000, 15);
  *session->mutable_end() = Ts(1714558100, 16);
  *session->mutable_duration() = Du(100);

  // An empty Stat must neither be stored nor end the call: the test of the next cycle sends one
  // more session after it and still expects further requests.
  out.emplace_back();  // no record at all
  return out;
}

// Fixture for tests that run the executable on a temporary directory. Register comes first, as it
// creates store.db and the terminals; Start then runs a server on that file, and Terminal connects
// to it. Query looks at the same file from outside, before or during the server's run. Servers and
// terminals are locals of the test body, so they are destroyed before the directory they use.
class CollectionTest : public ::testing::Test {
 protected:
  // Registers terminals in store.db before the server opens it.
  void Register(const std::vector<std::string>& addresses) {
    // Local on purpose: the storage object is destroyed when this function returns, before a test
    // starts the server on the file.
    std::unique_ptr<db::Storage> storage;
    ASSERT_FALSE(db::NewSqlite3(dir_.File("store.db"), &storage));
    // On a fresh file ids are given from 1 in the order of the list. The tests count on it when
    // they expect cashid=2 for the second address.
    for (const std::string& address : addresses) {
      db::CashWithStore cash;
      // The storage calls return an error that tests as false on success. A failed ASSERT leaves
      // only this helper, not the test that called it.
      ASSERT_FALSE(storage->CashWithStoreAdd("Касса " + address, "Магазин", address, &cash));
    }
  }

  // May be called again in one test: each server gets the same working directory, so it finds what
  // the one before it stored. The env entries are settings for this run only.
  std::unique_ptr<ServerProcess> Start(std::map<std::string, std::string> env = {}) {
    auto server = std::make_unique<ServerProcess>(
        ServerOptions{.workdir = dir_.path(), .env = std::move(env)});
    // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void. Waiting
    // for this line keeps terminals from connecting before the gRPC server is being started.
    EXPECT_TRUE(server->WaitForLog("Запуск gRPC сервера")) << server->Log();
    return server;
  }

  // The terminal sends nothing by itself, so a test decides which records arrive and when. It is
  // known to the server by the loopback address it connects from, which is why each test can play
  // several terminals on one machine.
  std::unique_ptr<sim::Terminal> Terminal(const ServerProcess& server, const std::string& address) {
    auto terminal = std::make_unique<sim::Terminal>(sim::Silent(server.grpc_address(), address));
    EXPECT_FALSE(terminal->Connect());
    return terminal;
  }

  // The rows of a query on store.db as texts, over a connection of the
  // test's own.
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    // Serves for changes as well as for reading: a statement such as DROP TRIGGER yields no rows
    // and the result is empty. One statement per call, since sqlite3_prepare_v2 compiles only the
    // first one in the text.
    std::vector<std::vector<std::string>> rows;
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open(dir_.File("store.db").c_str(), &conn), SQLITE_OK);
    // A running server may hold the lock on the same file; without the timeout a statement would
    // fail at once with SQLITE_BUSY.
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
    } else {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          // The text belongs to the statement and is valid only until the next step, so it is
          // copied into the row. An SQL NULL comes back as a null pointer and is shown as the word
          // NULL.
          const unsigned char* text = sqlite3_column_text(stmt, i);
          row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
      }
    }
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is open. After a failed prepare stmt is null, which sqlite3_finalize accepts.
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return rows;
  }

  // Holds store.db and is the working directory of each server of the test, so data outlives a
  // restart within the test but is not shared between tests.
  testsupport::TempDir dir_;
};

// Waits until the server has logged the line (level padded to five).
bool Logged(const ServerProcess& server, const std::string& level, const std::string& message) {
  // The closing newline makes the message match up to the end of the line, so a text that goes on
  // differently is not accepted. The level must come padded by the caller, as in "WARN " with its
  // space; lines of other components, such as Sqlite, need WaitForLog itself.
  return server.WaitForLog(" - " + level + " - Stats    - " + message + "\n", milliseconds(5000));
}

// A refused terminal cannot tell the refusal from its status, which is OK; that it was asked for
// nothing and the server's log line are what show it.
TEST_F(CollectionTest, UnregisteredAddressEndsWithOkAndAnErrorLine) {
  Register({"127.0.3.1"});
  auto server = Start();
  auto terminal = Terminal(*server, "127.0.3.2");
  std::optional<grpc::Status> status = terminal->WaitDone(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->error_code(), grpc::StatusCode::OK) << status->error_message();
  EXPECT_TRUE(terminal->Requests().empty());
  EXPECT_TRUE(Logged(*server, "DEBUG", "Новое соединение: 127.0.3.2")) << server->Log();
  EXPECT_TRUE(Logged(*server, "ERROR",
                     "Соединение с адреса 127.0.3.2 отклонено: Касса не найдена (попыток с "
                     "прошлой записи: 1)"))
      << server->Log();
}

// A stranger connecting again and again gets one line a minute, not one per
// attempt; its attempts are still counted for the fleet's status screen.
TEST_F(CollectionTest, RefusalsOfAnUnknownAddressAreLoggedOnceAMinute) {
  Register({"127.0.3.1"});
  auto server = Start();
  // Each terminal is destroyed at the end of its pass, after its call has ended, so these are five
  // separate attempts and not five calls open together.
  for (int i = 0; i < 5; ++i) {
    auto terminal = Terminal(*server, "127.0.3.12");
    ASSERT_TRUE(terminal->WaitDone(kWait));
  }
  // The second stranger serves two ends: its line shows that the limit applies per address, and as
  // it is logged after the five attempts, the log read below already contains whatever they
  // caused.
  auto other = Terminal(*server, "127.0.3.13");
  ASSERT_TRUE(other->WaitDone(kWait));
  ASSERT_TRUE(Logged(*server, "ERROR",
                     "Соединение с адреса 127.0.3.13 отклонено: Касса не найдена (попыток с "
                     "прошлой записи: 1)"))
      << server->Log();
  const std::string log = server->Log();
  size_t lines = 0;
  // Each search resumes one byte past the last match, so a second line for the address would be
  // found and counted.
  for (size_t at = log.find("с адреса 127.0.3.12 отклонено"); at != std::string::npos;
       at = log.find("с адреса 127.0.3.12 отклонено", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  testsupport::HttpResponse state =
      testsupport::PostJson(server->http_address(), "/api/cash/state");
  ASSERT_EQ(state.status, 200) << state.body;
  // All five attempts are reported here, including the four that left no error line in the log.
  EXPECT_NE(state.body.find(R"("address":"127.0.3.12","attempts":5)"), std::string::npos)
      << state.body;
}

TEST_F(CollectionTest, Ipv6PeerMatchesNoTerminal) {
  Register({"127.0.0.1"});
  auto server = Start({{"GRPC_ADDRESS", "[::1]:" + std::to_string(testsupport::FreePort())}});
  auto channel = grpc::CreateChannel(server->grpc_address(), grpc::InsecureChannelCredentials());
  auto stub = stats::Stats::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kWait);
  auto stream = stub->stats(&context);
  stats::StatsRequest request;
  // Read returns false once the stream has ended without a message, that is, without a request.
  // Only then is Finish called for the status.
  EXPECT_FALSE(stream->Read(&request));
  grpc::Status status = stream->Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::OK) << status.error_message();
  // The newline directly after the reason matters: this refusal carries no count of attempts,
  // unlike those of the IPv4 strangers above.
  ASSERT_TRUE(server->WaitForLog("Касса не найдена\n")) << server->Log();
  // Logged adds the line end, so the address in the log must be the lone bracket, which is what
  // stands before the first colon of an address like [::1]:port. Such a text equals no registered
  // address.
  EXPECT_TRUE(Logged(*server, "DEBUG", "Новое соединение: [")) << server->Log();
}

// Each pass starts a new server on the same store.db. Nothing is sent in any of them, so every
// pass is a first cycle and must ask from the epoch.
TEST_F(CollectionTest, FirstCycleAsksFromTheEpochWithTheConfiguredLimit) {
  struct Case {
    // The limit goes out as an unsigned 32-bit number: unset gives 0, and -1 wraps around to 2^32
    // - 1 = 4294967295.
    const char* limit;
    uint32_t want;
  } cases[] = {{testsupport::kUnset, 0}, {"-1", 4294967295u}, {"250", 250}};
  Register({"127.0.3.3"});
  for (const Case& c : cases) {
    // A comparison of pointers, not of texts: the first case holds the very pointer kUnset.
    SCOPED_TRACE(c.limit == testsupport::kUnset ? "(unset)" : c.limit);
    auto server = Start({{"UPDATE_REQUEST_LIMIT", c.limit}});
    auto terminal = Terminal(*server, "127.0.3.3");
    // One cycle is five requests, one per kind, and the loop below also fixes their order.
    ASSERT_TRUE(terminal->WaitRequests(5, kWait)) << server->Log();
    std::vector<sim::Request> requests = terminal->Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (int k = 0; k < sim::kKinds; ++k) {
      EXPECT_EQ(requests[k].kind, static_cast<sim::Kind>(k));
      EXPECT_EQ(requests[k].after, common::Time::Epoch());
      EXPECT_EQ(requests[k].max_count, c.want);
    }
    EXPECT_TRUE(Logged(*server, "DEBUG", "Chasid адреса 127.0.3.3 = 1")) << server->Log();
    EXPECT_TRUE(Logged(*server, "DEBUG", "Запрос новых данных с кассы (cashid=1)"))
        << server->Log();
  }
}

TEST_F(CollectionTest, UnusableIntervalFallsBackToAnHourWithAWarning) {
  Register({"127.0.3.4"});
  // Zero, a negative number and a text that is no number: each must be replaced by the default
  // with a warning rather than stop the server.
  for (const char* interval : {"0", "-5", "letters"}) {
    SCOPED_TRACE(interval);
    auto server = Start({{"UPDATE_REQUEST_INTERVAL", interval}});
    EXPECT_TRUE(Logged(*server, "WARN ",
                       std::string("Неверное значение UPDATE_REQUEST_INTERVAL=") + interval +
                           ": нужно положительное целое число секунд, используется 1h0m0s"))
        << server->Log();
    // The first cycle still runs at once.
    auto terminal = Terminal(*server, "127.0.3.4");
    // With an interval of one hour these requests can arrive within kWait only if the first cycle
    // does not wait for the interval.
    EXPECT_TRUE(terminal->WaitRequests(5, kWait)) << server->Log();
  }
}

TEST_F(CollectionTest, StoresEveryKindFieldForFieldAndLogsItAtTrace) {
  Register({"127.0.3.5"});
  // The value lines checked at the end are logged at trace level, so this level must be set for
  // the run.
  auto server = Start({{"LOG_LEVEL", "trace"}});
  auto terminal = Terminal(*server, "127.0.3.5");
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  // The vector returned by the call lives until the loop ends, so its elements can be moved from.
  for (stats::Stat& stat : OneOfEachKind()) terminal->Send(std::move(stat));
  terminal->CloseSend();
  // The queries below run straight after this wait, without polling. They hold only because the
  // server ends the call after the records sent before the close have been stored.
  std::optional<grpc::Status> status = terminal->WaitDone(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status->error_message(), "Касса завершила передачу данных");

  // Durations are stored in nanoseconds, so 15 s becomes 15000000000, and the ad's index 3 is
  // found in the column number.
  EXPECT_EQ(Query("SELECT cashid, date, duration, name, path, number, target_duration, "
                  "screen_index, playlist_name FROM ad ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"1", "2024-05-01 10:00:00.000000011+00:00", "5000000000", "Скидки недели",
                 "/media/ads/1.mp4", "3", "15000000000", "1", "День"}}));
  // The cashier flag was never set and must be 0. The 99 s of duration_not_acceptable have no
  // column here and must not turn up in another one.
  EXPECT_EQ(
      Query("SELECT cashid, date, duration, duration_forming, duration_payment, "
            "duration_processing, duration_access_test, duration_attendant_mode, sum, "
            "positions, help, cashier, bags, client_card, closed FROM document"),
      (std::vector<std::vector<std::string>>{
          {"1", "2024-05-01 10:01:40.000000012+00:00", "100000000000", "60000000000", "30000000000",
           "5000000000", "3000000000", "2000000000", "125050", "4", "1", "0", "2", "1", "1"}}));
  // There is one document, so the unrestricted join gives one row per payment, and the leading 1
  // says that the payment points to that document. BONUS is stored as 3 and GIFTCARD as 4.
  EXPECT_EQ(Query("SELECT p.docid = d.id, p.code, p.type, p.sum FROM document_payment p, "
                  "document d ORDER BY p.id"),
            (std::vector<std::vector<std::string>>{{"1", "0", "3", "12505"},
                                                   {"1", "-2", "4", "112545"}}));
  // The enums are stored as numbers, CHECK_CANCEL as 6 and the check status PAYMENT as 2, while
  // the trace line below shows them as the words cancel and payment.
  EXPECT_EQ(Query("SELECT cashid, date, type, duration_access_test, duration_attendant_mode, "
                  "check_status, message FROM intervention"),
            (std::vector<std::vector<std::string>>{{"1", "2024-05-01 10:03:20.000000013+00:00", "6",
                                                    "4000000000", "1000000000", "2",
                                                    "Проверка возраста"}}));
  // Some columns are named differently from the fields: age is found in min_age, and weight_error
  // in wrongweight.
  EXPECT_EQ(Query("SELECT cashid, date, incashier, inedit, barcode, fractional, fromscales, "
                  "visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight, "
                  "wrongweight, notfound, duration_weighting, duration_adding, duration_placed "
                  "FROM position"),
            (std::vector<std::vector<std::string>>{
                {"1", "2024-05-01 10:05:00.000000014+00:00", "0", "1", "4600000000017", "0", "1",
                 "0", "0", "18", "0", "0", "1", "0", "1000000000", "2000000000", "3000000000"}}));
  EXPECT_EQ(Query("SELECT cashid, begin, end FROM session"),
            (std::vector<std::vector<std::string>>{{"1", "2024-05-01 10:06:40.000000015+00:00",
                                                    "2024-05-01 10:08:20.000000016+00:00"}}));

  // The trace lines show the values as received.
  const char* lines[] = {
      "Реклама: cashid=1 date=2024-05-01 10:00:00.000000011 +0000 UTC duration=5s "
      "name=Скидки недели path=/media/ads/1.mp4 index=3 target_duration=15s screen=1 "
      "playlist_name=День",
      "Документ: cashid=1 date=2024-05-01 10:01:40.000000012 +0000 UTC duration=1m40s "
      "durationForming=1m0s durationPayment=30s durationProcessing=5s durationAccessTest=3s "
      "durationAttendantMode=2s sum=125050 positions=4 help=true cashier=false bags=2 "
      "clientCard=true closed=true "
      R"(payments=[{"code":0,"type":3,"sum":12505},{"code":-2,"type":4,"sum":112545}])",
      "Вмешательство: cashid=1 date=2024-05-01 10:03:20.000000013 +0000 UTC type=cancel "
      "durationAccessTest=4s durationAttendantMode=1s checkStatus=payment "
      "message=Проверка возраста",
      "Позиция: cashid=1 date=2024-05-01 10:05:00.000000014 +0000 UTC cashier=false edit=true "
      "barcode=4600000000017 fractional=false fromScales=true visualVerify=false "
      "bypassWeightControl=false minAge=18 fuzzyWeight=false lowWeight=false weightError=true "
      "notFound=false durationWeighting=1s durationAdding=2s durationPlaced=3s",
      "Сессия: cashid=1 begin=2024-05-01 10:06:40.000000015 +0000 UTC "
      "end=2024-05-01 10:08:20.000000016 +0000 UTC duration=1m40s",
  };
  for (const char* line : lines) {
    EXPECT_TRUE(Logged(*server, "TRACE", line)) << line << "\n" << server->Log();
  }
  EXPECT_TRUE(Logged(*server, "ERROR",
                     "Ошибка ожидания данных с кассы (cashid=1): Касса завершила передачу данных"))
      << server->Log();
}

// Ads are unique by terminal and date. A repeated one is an expected rejection: unlike the failed
// store tested below, it must not end the call, since asking again would bring the same record and
// the same rejection.
TEST_F(CollectionTest, RepeatedAdIsRejectedAndTheCallGoesOn) {
  Register({"127.0.3.6"});
  auto server = Start();
  auto terminal = Terminal(*server, "127.0.3.6");
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  stats::Stat ad;
  *ad.mutable_ad()->mutable_date() = Ts(1714557600, 1);
  terminal->Send(ad);
  terminal->Send(ad);
  stats::Stat later = ad;
  *later.mutable_ad()->mutable_date() = Ts(1714557601, 0);
  terminal->Send(later);
  // The rejection is awaited before the rows are polled, so the later ad is known to have been
  // sent behind a record that really was refused.
  ASSERT_TRUE(server->WaitForLog("UNIQUE constraint failed")) << server->Log();
  // The record after the rejected one is stored on the same call.
  for (int i = 0; i < 100 && Query("SELECT id FROM ad").size() < 2; ++i) {
    // Records are stored some time after Send returns, hence the polling: at most 100 times 50 ms,
    // about 5 s, after which the comparison below reports what is missing.
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(Query("SELECT date FROM ad ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"2024-05-01 10:00:00.000000001+00:00"},
                                                   {"2024-05-01 10:00:01+00:00"}}));
  EXPECT_TRUE(terminal->Active());
  // Both the storage and the service log the rejection.
  EXPECT_TRUE(
      server->WaitForLog(" - ERROR - Sqlite   - UNIQUE constraint failed: ad.cashid, ad.date\n"))
      << server->Log();
  EXPECT_TRUE(Logged(*server, "ERROR", "UNIQUE constraint failed: ad.cashid, ad.date"))
      << server->Log();
}

// The name matters only to the trigger of the next test, which refuses ads named "refused"; the
// seconds keep the dates of one terminal's ads distinct.
stats::Stat AdAt(int64_t seconds, const std::string& name = "") {
  stats::Stat ad;
  *ad.mutable_ad()->mutable_date() = Ts(seconds, 0);
  ad.mutable_ad()->set_name(name);
  return ad;
}

// A record that is not stored ends the call before anything after it is
// read: stored, a later record of its kind would become the "after" of the
// next request and the failed one would never be asked for again. The
// terminal, reconnecting, is asked from its newest stored record. Both
// ways a store fails: the record alone (its savepoint undone) and the whole
// group's transaction (as SQLite does on a full disk).
TEST_F(CollectionTest, FailedStoreEndsTheCallAndTheRecordIsAskedForAgain) {
  // The word goes into RAISE: ABORT undoes the one insert, ROLLBACK the whole transaction around
  // it. Each case has a terminal of its own, so the second starts without stored ads.
  struct Case {
    const char* raise;
    const char* address;
    int64_t cashid;
  } cases[] = {{"ABORT", "127.0.4.1", 1}, {"ROLLBACK", "127.0.4.2", 2}};
  Register({"127.0.4.1", "127.0.4.2"});
  auto server = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raise);
    const std::string id = std::to_string(c.cashid);
    auto terminal = Terminal(*server, c.address);
    ASSERT_TRUE(terminal->WaitRequests(5, kWait)) << server->Log();
    // Created over the test's own connection while the server is running. The trigger picks its
    // record by name, so the ads before and after it could be stored as usual.
    Query(
        "CREATE TRIGGER refuse BEFORE INSERT ON ad WHEN NEW.name = 'refused' BEGIN SELECT "
        "RAISE(" +
        std::string(c.raise) + ", 'storage refused'); END");
    // Three ads one second apart with the middle one refused. The third is the point: stored, it
    // would move the next request past the second, which would then be lost.
    terminal->Send(AdAt(1714557600));
    terminal->Send(AdAt(1714557601, "refused"));
    terminal->Send(AdAt(1714557602));
    std::optional<grpc::Status> status = terminal->WaitDone(kWait);
    ASSERT_TRUE(status) << server->Log();
    EXPECT_EQ(status->error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(status->error_message(), "storage refused");
    // Exactly the first ad in both cases. Even when ROLLBACK undoes a whole transaction, an ad
    // accepted before the refused one must not disappear.
    EXPECT_EQ(Query("SELECT date FROM ad WHERE cashid = " + id),
              (std::vector<std::vector<std::string>>{{"2024-05-01 10:00:00+00:00"}}));

    // Lets the same record through when it is sent again, and frees the trigger's name for the
    // next case.
    Query("DROP TRIGGER refuse");
    auto again = Terminal(*server, c.address);
    ASSERT_TRUE(again->WaitRequests(5, kWait)) << server->Log();
    // Request 0 is the one for ads, and it must start from the first ad, 10:00:00, so that the
    // refused one of 10:00:01 falls within what is asked for.
    EXPECT_EQ(again->Requests()[0].after, (common::Time{1714557600, 0, 0}));
    again->Send(AdAt(1714557601, "refused"));
    again->Send(AdAt(1714557602));
    for (int i = 0; i < 100 && Query("SELECT id FROM ad WHERE cashid = " + id).size() < 3; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(Query("SELECT date FROM ad WHERE cashid = " + id + " ORDER BY date"),
              (std::vector<std::vector<std::string>>{{"2024-05-01 10:00:00+00:00"},
                                                     {"2024-05-01 10:00:01+00:00"},
                                                     {"2024-05-01 10:00:02+00:00"}}));
    EXPECT_TRUE(again->Active());
  }
  // One line for the failures of a short while, whatever the fleet.
  EXPECT_TRUE(Logged(*server, "ERROR",
                     "Данные кассы не сохранены (cashid=1): storage refused; соединение закрыто, "
                     "данные будут запрошены заново (таких закрытых соединений: 1)"))
      << server->Log();
  // Terminal 2 failed as well, shortly after terminal 1, but the log is limited across the fleet
  // and not per terminal, so its failure gets no line of its own.
  EXPECT_EQ(server->Log().find("Данные кассы не сохранены (cashid=2)"), std::string::npos)
      << server->Log();
}

// Two calls from one terminal's address would run two request cycles and
// store every position and intervention twice: the newer call replaces the
// older.
TEST_F(CollectionTest, NewerCallOfATerminalReplacesTheOlder) {
  Register({"127.0.4.3"});
  // Cycles of one second, so that a call wrongly left open would ask again, and store twice,
  // within the short wait at the end.
  auto server = Start({{"UPDATE_REQUEST_INTERVAL", "1"}});
  auto first = Terminal(*server, "127.0.4.3");
  ASSERT_TRUE(first->WaitRequests(5, kWait)) << server->Log();
  auto second = Terminal(*server, "127.0.4.3");
  // Nothing was sent on the first call and its client did not close it: the arrival of the second
  // is what ends it.
  std::optional<grpc::Status> status = first->WaitDone(kWait);
  ASSERT_TRUE(status) << server->Log();
  EXPECT_EQ(status->error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status->error_message(), "Касса подключилась заново, прежнее соединение закрыто");
  EXPECT_TRUE(second->WaitRequests(5, kWait)) << server->Log();
  EXPECT_TRUE(second->Active());
  // The silent terminal goes away first, leaving the address to the two answering ones.
  second.reset();

  // Two answering terminals with one history, connected together: every
  // record once.
  const common::Time start = common::ParseDb("2024-05-01 08:00:00+00:00");
  const common::Time until = common::ParseDb("2024-05-01 09:00:00+00:00");
  sim::TerminalOptions options;
  options.server = server->grpc_address();
  options.address = "127.0.4.3";
  options.seed = 5;
  options.start = start;
  options.until = until;
  // Built from the same seed, index and start as the terminals' own options, so it gives the
  // records they hold and thereby the expected counts.
  sim::History history(options.seed, options.index, options.start);
  // Counted for these two kinds because their tables take the same record a second time without
  // complaint. A repeated ad would be rejected by its unique date and so hide the mistake.
  const size_t positions = history.Through(sim::Kind::kPosition, until).size();
  const size_t interventions = history.Through(sim::Kind::kIntervention, until).size();
  // With an empty history the polling would end at once and the comparisons would hold without
  // testing anything.
  ASSERT_GT(positions, 0u);
  sim::Terminal a(options), b(options);
  ASSERT_FALSE(a.Connect());
  ASSERT_FALSE(b.Connect());
  // Waits up to 200 times 50 ms, about 10 s, for the full count; a surplus is looked for only
  // after the further cycles.
  for (int i = 0; i < 200 && Query("SELECT id FROM position").size() < positions; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  // Two more request cycles: nothing more may come.
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(Query("SELECT id FROM position").size(), positions);
  EXPECT_EQ(Query("SELECT id FROM intervention").size(), interventions);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM cash")[0][0], "1");
}

// Removing a terminal ends its open call: what the call sends afterwards is
// stored nowhere, and the next terminal added gets a new id, never the
// removed one's.
TEST_F(CollectionTest, RemovalEndsTheOpenCallAndItsIdIsNotGivenAgain) {
  // The second terminal, id 2, is the one removed. It has the highest id, the case in which taking
  // the largest remaining id plus one would give 2 again.
  Register({"127.0.4.4", "127.0.4.5"});
  auto server = Start();
  auto terminal = Terminal(*server, "127.0.4.5");
  ASSERT_TRUE(terminal->WaitRequests(5, kWait)) << server->Log();
  testsupport::HttpResponse removed =
      testsupport::PostJson(server->http_address(), "/api/cash/2/remove");
  ASSERT_EQ(removed.status, 200) << removed.body;
  std::optional<grpc::Status> status = terminal->WaitDone(kWait);
  ASSERT_TRUE(status) << server->Log();
  EXPECT_EQ(status->error_message(), "Касса удалена");
  // Sent on a call that has already ended; the last check of the test makes sure that it reached
  // no table.
  terminal->Send(AdAt(1714557600));

  testsupport::HttpResponse added =
      testsupport::PostJson(server->http_address(), "/api/cash/add",
                            R"({"name":"Новая касса","store":"Магазин","address":"127.0.4.5"})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_NE(added.body.find(R"("id":3,)"), std::string::npos) << added.body;
  auto next = Terminal(*server, "127.0.4.5");
  ASSERT_TRUE(next->WaitRequests(5, kWait)) << server->Log();
  // The address is the removed terminal's, but the id is new, so there is nothing stored to
  // continue from and the requests start at the epoch.
  EXPECT_EQ(next->Requests()[0].after, common::Time::Epoch());
  EXPECT_TRUE(Query("SELECT cashid FROM ad").empty());
}

// A file written by an older server keeps no highest id: it is taken from
// the ids in use, the records of removed terminals included, and kept from
// then on across restarts.
TEST_F(CollectionTest, IdsAreNotGivenAgainOnAFileOfAnOlderServer) {
  Register({"127.0.4.6", "127.0.4.7", "127.0.4.8"});
  // Leaves an ad that belongs to terminal 3, whose row is deleted next. The highest id in cash is
  // then 2 but the highest in use is 3, so the next terminal must get 4.
  Query(
      "INSERT INTO ad (cashid, date, duration, name, path, number, target_duration, "
      "screen_index, playlist_name) VALUES (3, '2024-05-01 10:00:00+00:00', 0, '', '', 0, 0, 0, "
      "'')");
  Query("DELETE FROM cash WHERE cashid = 3");
  // Without this table and the two triggers the file looks as an older server left it, and the
  // server has to set up the highest id itself at start.
  Query("DROP TABLE id_high");
  Query("DROP TRIGGER cash_id_high");
  Query("DROP TRIGGER store_id_high");
  const std::string body = R"({"name":"Касса %","store":"Магазин","address":"127.0.4.%"})";
  auto add = [&](const ServerProcess& server, int n) {
    std::string b = body;
    // The template has two percent signs, in the name and in the address. Each line replaces the
    // first one left, and the digits put in contain none.
    b.replace(b.find('%'), 1, std::to_string(n));
    b.replace(b.find('%'), 1, std::to_string(n));
    return testsupport::PostJson(server.http_address(), "/api/cash/add", b);
  };
  {
    // Confined to the block, so that this server is gone before the next one opens the same file.
    auto server = Start();
    testsupport::HttpResponse added = add(*server, 20);
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_NE(added.body.find(R"("id":4,)"), std::string::npos) << added.body;
    // Terminal 4 stored no records, so after its removal no row mentions the id. That 5 is given
    // after the restart can come only from the highest id kept in the file.
    ASSERT_EQ(testsupport::PostJson(server->http_address(), "/api/cash/4/remove").status, 200);
  }
  auto server = Start();
  testsupport::HttpResponse added = add(*server, 21);
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_NE(added.body.find(R"("id":5,)"), std::string::npos) << added.body;
}

TEST_F(CollectionTest, NextCycleAsksAfterTheNewestStoredRecords) {
  Register({"127.0.3.7"});
  auto server = Start({{"UPDATE_REQUEST_INTERVAL", "1"}});
  auto terminal = Terminal(*server, "127.0.3.7");
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  for (stats::Stat& stat : OneOfEachKind()) terminal->Send(std::move(stat));
  // An older session that ends later than the newest one.
  stats::Stat long_session;
  *long_session.mutable_session()->mutable_begin() = Ts(1714557000, 0);
  *long_session.mutable_session()->mutable_end() = Ts(1714569000, 0);
  // It begins 1000 s before the other session and ends 10900 s after it. The next request must go
  // by the latest begin, 1714558000, and not by the latest end or the last one received.
  terminal->Send(long_session);
  ASSERT_TRUE(terminal->WaitRequests(10, kWait)) << server->Log();
  std::vector<sim::Request> requests = terminal->Requests();
  // The dates of OneOfEachKind in request order; the nanoseconds must survive, or a record already
  // stored would be asked for again.
  const common::Time want[] = {{1714557600, 11, 0},
                               {1714557700, 12, 0},
                               {1714557800, 13, 0},
                               {1714557900, 14, 0},
                               {1714558000, 15, 0}};
  for (int k = 0; k < sim::kKinds; ++k) {
    // Index 5 is where the second cycle begins, after the five requests of the first.
    EXPECT_EQ(requests[5 + k].kind, static_cast<sim::Kind>(k));
    EXPECT_EQ(requests[5 + k].after, want[k]) << sim::KindName(static_cast<sim::Kind>(k));
  }
}

// The value of a /metrics sample given with its labels, -1 when absent.
double Metric(const ServerProcess& server, const std::string& sample) {
  // The line break before the sample and the space after it make the whole name and label set
  // match, not a part of a longer one. They are also the 2 added below to reach the value. The
  // labels must be given in the order in which the server prints them.
  const std::string text = testsupport::HttpCall(server.http_address(), "GET", "/metrics").body;
  const size_t at = text.find("\n" + sample + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + sample.size() + 2));
}

TEST_F(CollectionTest, RecordsOutsideTheBoundsAreRefusedCountedAndNeverTheAfter) {
  Register({"127.0.3.12"});
  auto server = Start({{"UPDATE_REQUEST_INTERVAL", "1"}});
  auto terminal = Terminal(*server, "127.0.3.12");
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  // Taken once, so that the session ending now is refused for its begin in year 1 and not for an
  // end in the future.
  const int64_t now = common::Time::Now().seconds;
  struct Case {
    const char* what;
    std::function<void(stats::Stat*)> fill;
    const char* metric;  // kind, field, reason
    const char* line;    // what the warning says after "поле "
  } cases[] = {
      {"no date", [](stats::Stat* s) { s->mutable_ad()->set_name("Без даты"); },
       R"(kind="ad",field="date",reason="too_early")",
       "ad.date: 1970-01-01 00:00:00 +0000 UTC раньше 2000-01-01 00:00:00 +0000 UTC"},
      {"a session from year 1 to now",
       [now](stats::Stat* s) {
         *s->mutable_session()->mutable_begin() = Ts(common::Time::kZeroSeconds, 0);
         *s->mutable_session()->mutable_end() = Ts(now, 0);
       },
       R"(kind="session",field="begin",reason="too_early")", "session.begin: 0001-01-01"},
      {"a session ending before it begins",
       [](stats::Stat* s) {
         *s->mutable_session()->mutable_begin() = Ts(1714558000, 0);
         *s->mutable_session()->mutable_end() = Ts(1714557900, 0);
       },
       R"(kind="session",field="end",reason="end_before_begin")", "session.end: 2024-05-01"},
      {"intervention type 99",
       [](stats::Stat* s) {
         *s->mutable_intervention()->mutable_date() = Ts(1714557800, 0);
         // The cast puts a number on the wire for which the enum has no name.
         s->mutable_intervention()->set_type(static_cast<stats::Intervention::Type>(99));
       },
       R"(kind="intervention",field="type",reason="unknown_value")",
       "intervention.type: неизвестное значение 99"},
      {"payment type 9",
       [](stats::Stat* s) {
         *s->mutable_document()->mutable_date() = Ts(1714557700, 0);
         s->mutable_document()->add_payments()->set_type(
             static_cast<stats::Document::Payment::Type>(9));
       },
       R"(kind="document",field="payments.type",reason="unknown_value")",
       "document.payments.type: неизвестное значение 9"},
      {"a duration of 2^63-1 ns",
       [](stats::Stat* s) {
         *s->mutable_document()->mutable_date() = Ts(1714557701, 0);
         // 9223372036 s and 854775807 ns are together 2^63 - 1 ns, the largest length that fits 64
         // bits. The value converts without overflow, so the refusal comes from the bound on
         // durations.
         s->mutable_document()->mutable_duration()->set_seconds(9223372036);
         s->mutable_document()->mutable_duration()->set_nanos(854775807);
       },
       R"(kind="document",field="duration",reason="too_long")", "document.duration: "},
      {"a negative duration",
       [](stats::Stat* s) {
         *s->mutable_position()->mutable_date() = Ts(1714557900, 0);
         *s->mutable_position()->mutable_duration_weighting() = Du(-1);
       },
       R"(kind="position",field="duration_weighting",reason="negative")",
       "position.duration_weighting: -1s меньше нуля"},
      {"an ad name of 5000 bytes",
       [](stats::Stat* s) {
         *s->mutable_ad()->mutable_date() = Ts(1714557601, 0);
         // 5000 bytes against a limit of 4096. The date is a good one, so the name is the sole
         // reason for the refusal.
         s->mutable_ad()->set_name(std::string(5000, 'x'));
       },
       R"(kind="ad",field="name",reason="too_long")", "ad.name: 5000 байт, больше 4096"},
  };
  // All the bad records go out on one call without waiting in between: a refusal must not end the
  // call or keep the next record from being examined.
  for (const Case& c : cases) {
    stats::Stat stat;
    c.fill(&stat);
    terminal->Send(std::move(stat));
  }
  // A record within the bounds after them is stored on the same call.
  stats::Stat ad;
  *ad.mutable_ad()->mutable_date() = Ts(1714557600, 0);
  terminal->Send(ad);
  for (int i = 0; i < 100 && Query("SELECT id FROM ad").empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(terminal->Active());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(server->WaitForLog(
        std::string(" - WARN  - Stats    - Запись кассы (cashid=1) отброшена: поле ") + c.line))
        << server->Log();
    // Exactly 1 is right because no two cases share kind, field and reason; a new case with labels
    // already used would need a different count here.
    EXPECT_EQ(Metric(*server, std::string("scostat_records_refused_total{") + c.metric + "}"), 1);
  }
  // Ads are left out of this list, as the one good ad has been stored; they are compared by date
  // below.
  for (const char* table : {"document", "intervention", "position", "session"}) {
    EXPECT_TRUE(Query(std::string("SELECT id FROM ") + table).empty()) << table;
  }
  EXPECT_EQ(Query("SELECT date FROM ad"),
            (std::vector<std::vector<std::string>>{{"2024-05-01 10:00:00+00:00"}}));
  // The next cycle asks after the stored ad, and from the epoch for the
  // kinds of which every record was refused.
  ASSERT_TRUE(terminal->WaitRequests(10, kWait)) << server->Log();
  std::vector<sim::Request> requests = terminal->Requests();
  // Cycles run every second and more than ten requests may have come by now, so the last five are
  // looked at rather than those from index 5.
  const size_t last = requests.size() - 5;
  EXPECT_EQ(requests[last].after, (common::Time{1714557600, 0, 0}));
  for (size_t k = 1; k < 5; ++k) EXPECT_EQ(requests[last + k].after, common::Time::Epoch());
}

// A terminal whose clock runs ahead: its records dated beyond the
// tolerance are refused, the clock is flagged once in the log, on the
// status screen and in /metrics, and the same records are taken when a
// later cycle asks for them again after their time has come.
TEST_F(CollectionTest, ClockAheadIsFlaggedAndItsRecordsTakenOnceTheirTimeHasCome) {
  Register({"127.0.3.13"});
  auto server = Start({{"UPDATE_REQUEST_INTERVAL", "1"}});
  auto terminal = Terminal(*server, "127.0.3.13");
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  const common::Time now = common::Time::Now();
  stats::Stat hour_ahead;
  *hour_ahead.mutable_ad()->mutable_date() = Ts(now.seconds + 3600, 0);
  // Just beyond the tolerance of ten minutes: its time comes in 3 s.
  const common::Time soon{now.seconds + 603, 0, 0};
  stats::Stat ahead;
  *ahead.mutable_position()->mutable_date() = Ts(soon.seconds, 0);
  stats::Stat present;
  *present.mutable_position()->mutable_date() = Ts(now.seconds - 60, 0);
  // One position that is in order, one ahead of the tolerance, and the ad an hour ahead twice.
  // Hence the expected counts: 2 refusals for ads and 1 for positions, a repeated record being
  // counted each time.
  for (const stats::Stat* s : {&present, &ahead, &hour_ahead, &hour_ahead}) terminal->Send(*s);

  ASSERT_TRUE(
      server->WaitForLog(" - WARN  - Stats    - Часы кассы (cashid=1) спешат не меньше чем на "))
      << server->Log();
  const std::string state = testsupport::PostJson(server->http_address(), "/api/cash/1/state").body;
  const size_t at = state.find("\"clock_ahead\":");
  ASSERT_NE(at, std::string::npos) << state;
  // Skips the 14 characters of "clock_ahead": with its quotes and colon. The value must be a
  // number here; for null std::stoll would throw and fail the test.
  const int64_t shown = std::stoll(state.substr(at + 14));
  // The lead is in nanoseconds and follows the ad an hour ahead, not the position 603 s ahead.
  // Time passes between taking now and the server's check, so it can be a little under 3600 s but
  // not over; 10 s are allowed for that.
  EXPECT_GT(shown, 3590 * common::kSecond) << state;
  EXPECT_LE(shown, 3600 * common::kSecond) << state;
  EXPECT_EQ(Metric(*server, "scostat_terminals_clock_ahead"), 1);
  const std::string ads_ahead =
      R"(scostat_records_refused_total{kind="ad",field="date",reason="ahead"})";
  for (int i = 0; i < 100 && Metric(*server, ads_ahead) < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  // The loop above ends as soon as the count reaches 2 or its time is up; this comparison also
  // catches a count that went past 2.
  EXPECT_EQ(Metric(*server, ads_ahead), 2);
  EXPECT_EQ(Metric(*server,
                   R"(scostat_records_refused_total{kind="position",field="date",reason="ahead"})"),
            1);
  // One warning for the terminal, not one per record.
  std::string log = server->Log();
  // The first and the last occurrence are at the same place only if there is just one.
  EXPECT_EQ(log.find("Часы кассы"), log.rfind("Часы кассы")) << log;

  // The cycles go on asking after the present record, so the terminal
  // sends the waiting one again; once its time has come it is stored.
  while (common::Time::Now() < common::Add(soon, -kClockToleranceForTest)) {
    // The time waited for is soon less the tolerance: now + 603 s - 600 s, that is 3 s after the
    // test took its time.
    std::this_thread::sleep_for(milliseconds(100));
  }
  // Five more requests than have come so far, so that at least one was made after the waiting
  // record became acceptable.
  ASSERT_TRUE(terminal->WaitRequests(terminal->Requests().size() + 5, kWait)) << server->Log();
  std::vector<sim::Request> requests = terminal->Requests();
  // Positions are fourth of the five kinds, hence second from the end. The request still starts at
  // the record of a minute ago: the refused one has not moved it, so it lies within what is asked
  // for.
  EXPECT_EQ(requests[requests.size() - 2].after, (common::Time{now.seconds - 60, 0, 0}));
  terminal->Send(ahead);
  for (int i = 0; i < 100 && Query("SELECT id FROM position").size() < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM position"), (std::vector<std::vector<std::string>>{{"2"}}));
  ASSERT_TRUE(terminal->WaitRequests(terminal->Requests().size() + 5, kWait)) << server->Log();
  requests = terminal->Requests();
  // Now that it is stored, the position becomes the start of the next request, although its date
  // is still almost ten minutes in the server's future.
  EXPECT_EQ(requests[requests.size() - 2].after, soon);
  // No record waits any more: the flag is gone after a cycle without one.
  for (int i = 0; i < 100 && Metric(*server, "scostat_terminals_clock_ahead") != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(Metric(*server, "scostat_terminals_clock_ahead"), 0);
  // With the flag gone the status screen shows null and not a lead of 0.
  EXPECT_NE(testsupport::PostJson(server->http_address(), "/api/cash/1/state")
                .body.find(R"("clock_ahead":null)"),
            std::string::npos);
}

// A file written by an older server that took anything: sessions from year
// 1 and from 1970 to now, one ending before it begins, an intervention of a
// type the server does not know. The server starts, folds them and answers.
// (The length of the year-1 session does not fit 64 bits of nanoseconds:
// the session figures of such a file still cannot be read.)
TEST_F(CollectionTest, StoredAbsurdRecordsNeitherFreezeNorFailTheServer) {
  Register({"127.0.3.14"});
  // Written by SQL because the server's own checks would refuse the first three. The fourth
  // session is an ordinary one of half an hour.
  Query(
      "INSERT INTO session(cashid, begin, end) VALUES "
      "(1, '0001-01-01 00:00:00+00:00', '2026-12-31 00:00:00+00:00'), "
      "(1, '1970-01-01 00:00:00+00:00', '2026-12-30 00:00:00+00:00'), "
      "(1, '2026-12-29 10:00:00+00:00', '2026-12-29 09:58:20+00:00'), "
      "(1, '2026-12-29 11:00:00+00:00', '2026-12-29 11:30:00+00:00')");
  // The second intervention has a type the server knows, so that the known and the unknown are
  // counted together below.
  Query(
      "INSERT INTO intervention(cashid, date, type, duration_access_test, "
      "duration_attendant_mode, check_status, message) VALUES "
      "(1, '2026-12-29 10:00:00+00:00', 99, 0, 0, 0, ''), "
      "(1, '2026-12-29 10:01:00+00:00', 3, 0, 0, 0, '')");
  auto server = Start();
  ASSERT_TRUE(server->WaitHttpReady()) << server->Log();
  // The day of both interventions and of the last two sessions; the two sessions with absurd
  // beginnings reach across it.
  const std::string period = R"({"from":"2026-12-29T00:00:00Z","to":"2026-12-30T00:00:00Z"})";
  // Several rounds, while the background folds the tables.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(testsupport::HttpCall(server->http_address(), "GET", "/readyz").status, 200);
    // Each route must answer 200 in every round, for the fleet as well as for the terminal that
    // owns the absurd records.
    for (const char* route : {"/api/trend", "/api/cash/1/trend", "/api/intervention",
                              "/api/cash/1/intervention", "/api/cash/state"}) {
      testsupport::HttpResponse r = testsupport::PostJson(server->http_address(), route, period);
      EXPECT_EQ(r.status, 200) << route << " " << r.body;
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  testsupport::HttpResponse types =
      testsupport::PostJson(server->http_address(), "/api/intervention", period);
  // Both interventions are in the total: one of an unknown type is neither dropped nor makes the
  // request fail.
  EXPECT_NE(types.body.find(R"("interventions":2)"), std::string::npos) << types.body;
  EXPECT_NE(types.body.find(R"("types":{"help":)"), std::string::npos) << types.body;
}

TEST_F(CollectionTest, ChangedAddressEndsTheCallAtTheNextCycle) {
  Register({"127.0.3.8"});
  // The change is noticed when a cycle begins, so the interval must be well below kWait.
  auto server = Start({{"UPDATE_REQUEST_INTERVAL", "1"}});
  auto terminal = Terminal(*server, "127.0.3.8");
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  // Made directly in the file, behind the server's back: the server can learn of it only by
  // reading the terminal again for the next cycle.
  Query("UPDATE cash SET address = '127.0.3.9' WHERE cashid = 1");
  std::optional<grpc::Status> status = terminal->WaitDone(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status->error_message(), "Данные кассы изменились");
  EXPECT_TRUE(
      Logged(*server, "ERROR", "Ошибка запроса данных с кассы (cashid=1): Данные кассы изменились"))
      << server->Log();
}

TEST_F(CollectionTest, SigtermCutsOpenCallsAndStopsInHookOrder) {
  Register({"127.0.3.10", "127.0.3.11"});
  auto server = Start();
  auto first = Terminal(*server, "127.0.3.10");
  ASSERT_TRUE(first->WaitRequests(5, kWait));
  // A second call, cut off just as well once it is identified.
  auto second = Terminal(*server, "127.0.3.11");
  // Once this line is out the call belongs to terminal 2, so its end is logged with cashid=2, as
  // the last check expects.
  ASSERT_TRUE(server->WaitForLog("Chasid адреса 127.0.3.11 = 2")) << server->Log();
  server->Signal(SIGTERM);
  // Open calls must neither hold up the stop nor turn it into a failure: the exit code is 0.
  EXPECT_EQ(server->Wait(), 0) << server->Log();
  for (auto* terminal : {first.get(), second.get()}) {
    SCOPED_TRACE(terminal->options().address);
    std::optional<grpc::Status> status = terminal->WaitDone(kWait);
    ASSERT_TRUE(status);
    // Any status but OK will do: which one the client sees depends on how the connection is cut.
    // OK is excluded because it is what a refused address gets.
    EXPECT_NE(status->error_code(), grpc::StatusCode::OK);
  }
  // The entry point's last line: everything before it has been read too.
  ASSERT_TRUE(server->WaitForLog("Сервер http остановлен")) << server->Log();
  std::string log = server->Log();
  // The positions all refer to this one copy of the log, so comparing them compares the order in
  // which the lines were written.
  size_t signal = log.find("Получен сигнал: 15, terminated");
  size_t grpc_stop = log.find("Остановка gRPC сервера");
  size_t cut = log.find("Ошибка ожидания данных с кассы (cashid=1): Соединение с кассой прервано");
  size_t grpc_stopped = log.find("Сервер gRPC остановлен");
  size_t http_stop = log.find("Остановка http сервера");
  ASSERT_NE(signal, std::string::npos) << log;
  ASSERT_NE(grpc_stop, std::string::npos) << log;
  // Each position is checked to exist before any are compared, since npos is the largest size_t
  // and a missing line would otherwise pass for a late one.
  ASSERT_NE(cut, std::string::npos) << log;
  ASSERT_NE(grpc_stopped, std::string::npos) << log;
  ASSERT_NE(http_stop, std::string::npos) << log;
  EXPECT_LT(signal, grpc_stop);
  EXPECT_LT(grpc_stop, cut);
  // The gRPC hook returns once serving has ended and said so.
  EXPECT_LT(cut, grpc_stopped);
  EXPECT_LT(grpc_stopped, http_stop);
  // For the second call only the line itself is required; its place among the others is not
  // checked.
  EXPECT_NE(log.find("Ошибка ожидания данных с кассы (cashid=2): Соединение с кассой прервано"),
            std::string::npos)
      << log;
}

}  // namespace
