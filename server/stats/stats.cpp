#include "stats/stats.h"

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
  exiting::AtExit([server] {
    Log().Debug("Остановка gRPC сервера");
    server->Stop();
  });
  std::thread([server, address] {
    Log().Infof("Запуск gRPC сервера %s", address);
    // gRPC's Wait has no error result: serving ends only through Stop.
    server->Wait();
    Log().Info("Сервер gRPC остановлен");
    exiting::Exit();
  }).detach();
  return {};
}

}  // namespace stats
