// /readyz of the real server while store.db cannot take writes: its folder
// removed, its disk full (a small tmpfs, when the test may mount one). The
// answer is 503 with the reason for as long as it lasts, 200 again once a
// write commits.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "api_client.h"
#include "server_process.h"

namespace {

using apitest::Post;
using testsupport::HttpCall;
using testsupport::HttpResponse;
using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::TempDir;

HttpResponse Ready(const ServerProcess& server) {
  return HttpCall(server.http_address(), "GET", "/readyz");
}

// Adds the n-th terminal (a write of the catalogue); the answer's status.
int AddCash(const ServerProcess& server, int n) {
  const std::string address = "10." + std::to_string(n / 62500) + "." +
                              std::to_string(n / 250 % 250) + "." + std::to_string(n % 250 + 1);
  return Post(server, "/api/cash/add",
              R"({"name":"Касса )" + std::to_string(n) + R"(","store":"Магазин","address":")" +
                  address + R"("})")
      .status;
}

TEST(Readiness, WorkingFolderRemoved) {
  TempDir top;
  const std::string dir = top.File("work");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ServerProcess server(ServerOptions{.workdir = dir, .env = {{"LOG_FILE", top.File("log")}}});
  ASSERT_EQ(Ready(server).status, 200) << server.Log();
  ASSERT_EQ(AddCash(server, 0), 200);

  std::filesystem::remove_all(dir);
  const HttpResponse r = Ready(server);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Сервер не готов: файл store.db удалён\n");
  // Writes go on "succeeding" into the removed file: readiness does not
  // take them for a recovery.
  AddCash(server, 1);
  EXPECT_EQ(Ready(server).status, 503);
}

TEST(Readiness, StoreDbReplaced) {
  TempDir dir;
  ServerProcess server(ServerOptions{.workdir = dir.path()});
  ASSERT_EQ(Ready(server).status, 200) << server.Log();
  ASSERT_EQ(::rename(dir.File("store.db").c_str(), dir.File("moved.db").c_str()), 0);
  { std::ofstream(dir.File("store.db")) << ""; }
  const HttpResponse r = Ready(server);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Сервер не готов: файл store.db заменён другим\n");
  ASSERT_EQ(::rename(dir.File("moved.db").c_str(), dir.File("store.db").c_str()), 0);
  EXPECT_EQ(Ready(server).status, 200);
}

// A tmpfs of its own, unmounted when the object goes.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    ::mkdir(path.c_str(), 0755);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

TEST(Readiness, DiskFullThenFreed) {
  TempDir top;
  const std::string dir = top.File("disk");
  SmallDisk disk(dir);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here: " << disk.error();
  ServerProcess server(
      ServerOptions{.workdir = dir, .env = {{"LOG_FILE", top.File("log")}, {"LOG_LEVEL", "info"}}});
  ASSERT_EQ(Ready(server).status, 200) << server.Log();

  // Whatever room is left goes to a filler file.
  const std::string filler = dir + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  }
  // The write-ahead log may still have room for some commits: writes go on
  // until one fails.
  int n = 1;
  int status = 200;
  for (; n < 2000 && status == 200; ++n) status = AddCash(server, n);
  ASSERT_EQ(status, 500) << "no write failed after " << n << " terminals";
  HttpResponse r = Ready(server);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Сервер не готов: запись в базу данных не удалась: database or disk is full\n");
  // Reads do not make it ready.
  EXPECT_EQ(Post(server, "/api/cash/list").status, 200);
  EXPECT_EQ(Ready(server).status, 503);

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  EXPECT_EQ(AddCash(server, n), 200);
  r = Ready(server);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok\n");
}

}  // namespace
