#include "stats/stats.h"

#include <future>
#include <memory>
#include <thread>

#include "shutdown/shutdown.h"
#include "stats/log.h"
#include "stats/server.h"
#include "stats/settings.h"

namespace stats {

common::Error New(db::Storage* storage, const std::string& address) {
  std::unique_ptr<Server> started;
  if (common::Error err = Server::Start(storage, SettingsFromEnv(), address, &started)) {
    return err;
  }
  // The server lives as long as the process: streams and the hook refer to
  // it until the very end.
  Server* server = started.release();
  // Fulfilled once the serving thread has logged the end of serving, so
  // that the hook returns (and the process may end) only after that line.
  auto served = std::make_shared<std::promise<void>>();
  std::shared_future<void> served_future = served->get_future().share();
  exiting::AtExit([server, served_future] {
    Log().Debug("Остановка gRPC сервера");
    server->Stop();
    served_future.wait();
  });
  std::thread([server, address, served] {
    Log().Infof("Запуск gRPC сервера %s", address);
    // gRPC's Wait has no error result: serving ends only through Stop.
    server->Wait();
    Log().Info("Сервер gRPC остановлен");
    served->set_value();
    exiting::Exit();
  }).detach();
  return {};
}

}  // namespace stats
