// The API in process, on a real HTTP server, storage and scheduler: every
// request is one high-priority task, and an I/O thread never waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/api.h"
#include "db/sqlite/open.h"
#include "db/storage.h"
#include "http/http.h"
#include "scheduler/scheduler.h"
#include "server_process.h"
#include "stats/connections.h"

namespace api {
namespace {

using testsupport::HttpCall;
using testsupport::HttpResponse;

// The real scheduler, with the priority of every submission recorded.
class RecordingScheduler : public scheduler::Scheduler {
 public:
  std::shared_ptr<scheduler::Future> RunWithPriority(int priority, scheduler::Task task) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      priorities_.push_back(priority);
    }
    return inner_->RunWithPriority(priority, std::move(task));
  }
  void Start() override { inner_->Start(); }
  void Stop() override { inner_->Stop(); }
  std::map<int, size_t> Waiting() const override { return inner_->Waiting(); }
  void WatchTasks(std::function<void(const scheduler::TaskTimes&)> fn) override {
    inner_->WatchTasks(std::move(fn));
  }

  std::vector<int> priorities() const {
    std::lock_guard<std::mutex> lock(mu_);
    return priorities_;
  }
  // Waits until n tasks were submitted.
  bool WaitSubmitted(size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (priorities().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::unique_ptr<scheduler::Scheduler> inner_ = scheduler::NewDefault();
  mutable std::mutex mu_;
  std::vector<int> priorities_;
};

// The API on one I/O thread: a blocked I/O thread would answer nothing.
class InProcessApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::NewSqlite3(dir_.File("store.db"), &storage_).ok());
    http::ServerOptions options;
    options.io_threads = 1;
    options.on_listening = [this](int port) { port_.set_value(port); };
    server_ = http::NewServer(options);
    newest_ = std::make_unique<newest::Times>(storage_.get());
    ASSERT_TRUE(Init(*server_, storage_.get(), scheduler_, connections_, newest_.get(), nullptr, {},
                     hours::MachineZone())
                    .ok());
    serving_ = std::thread([this] { server_->Serve("127.0.0.1:0"); });
    address_ = "127.0.0.1:" + std::to_string(port_.get_future().get());
  }
  void TearDown() override {
    scheduler_.Start();  // lets a request still waiting for its task end
    server_->Close();
    serving_.join();
    scheduler_.Stop();
  }

  HttpResponse post(const std::string& target) {
    return HttpCall(address_, "POST", target, "", {{"Content-Type", "application/json"}});
  }

  testsupport::TempDir dir_;
  std::unique_ptr<db::Storage> storage_;
  std::unique_ptr<newest::Times> newest_;
  stats::Connections connections_;
  RecordingScheduler scheduler_;
  std::promise<int> port_;
  std::unique_ptr<http::Server> server_;
  std::thread serving_;
  std::string address_;
};

TEST_F(InProcessApi, EachRequestIsOneHighPriorityTaskAndTheIoThreadGoesOn) {
  // The scheduler is not running yet: the request waits for its task.
  std::future<HttpResponse> waiting =
      std::async(std::launch::async, [this] { return post("/api/store/list"); });
  ASSERT_TRUE(scheduler_.WaitSubmitted(1));

  // Meanwhile the only I/O thread serves other requests.
  EXPECT_EQ(HttpCall(address_, "GET", "/elsewhere").status, 404);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  scheduler_.Start();
  HttpResponse answered = waiting.get();
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, R"({"list":[]})");

  HttpResponse failed = post("/api/cash/abc");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, R"({"code":"error.cash.rule.id","message":"Неверный формат ID кассы"})");
  HttpResponse unknown = HttpCall(address_, "GET", "/api/nothing");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(scheduler_.priorities(), (std::vector<int>{100, 100, 100}));
}

}  // namespace
}  // namespace api
