// latency_bench: how long after a terminal falls silent its notification
// arrives, against the real server with its default evaluation interval.
//
//   latency_bench [--gtest_repeat=N]
//
// Each round registers a terminal in a store of its own, lets it send one
// record and disconnect, and times until a webhook on loopback receives the
// notification. The rules hold the terminal silent after 1.8 s of silence
// and hold the alert down 0.6 s more, so the figure printed is what the
// server adds after those 2.4 s: the wait for the next evaluation and the
// delivery. Printed, not asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "alert_fleet.h"

namespace alerttest {
namespace {

TEST(AlertLatency, SilenceToNotification) {
  RecordingWebhook webhook;
  std::map<std::string, std::string> env = webhook.Env();
  env["UPDATE_REQUEST_INTERVAL"] = "1";  // the start-up grace
  ServerProcess server(testsupport::ServerOptions{.env = env});
  ASSERT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
  FastRules(server);
  constexpr double kHeld = 2.4;  // seconds of silence and hold-down the rules ask for
  std::vector<double> added;
  for (int i = 1; i <= 8; ++i) {
    const std::string store = "Магазин " + std::to_string(i);
    AddStore(server, store);
    const std::string address = "127.0.9." + std::to_string(i);
    const int64_t id = Register(server, "Л-" + std::to_string(i), store, address);
    const size_t before = webhook.Bodies().size();
    FallSilent(server, id, address);
    const auto silent = std::chrono::steady_clock::now();
    while (webhook.Bodies().size() == before &&
           std::chrono::steady_clock::now() - silent < kWait) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - silent).count();
    added.push_back(seconds - kHeld);
    std::printf("round %d: notified %.2f s after the silence began (%.2f s after the hold-down)\n",
                i, seconds, seconds - kHeld);
  }
  std::sort(added.begin(), added.end());
  std::printf("after the hold-down: min %.2f s, median %.2f s, max %.2f s\n", added.front(),
              added[added.size() / 2], added.back());
}

}  // namespace
}  // namespace alerttest

// The server is the executable beside this one unless SCOSTAT_BIN_DIR names
// another folder.
int main(int argc, char** argv) {
  const std::string here = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  ::setenv("SCOSTAT_BIN_DIR", here.c_str(), /*overwrite=*/0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
