// The scostat server: collects terminal records over gRPC into store.db,
// answers the REST API and serves the web console on the HTTP port.
//
// Configuration is read from the environment only: SERVER_ADDRESS,
// GRPC_ADDRESS, HTTP_MAX_CONNECTIONS, UPDATE_REQUEST_INTERVAL,
// UPDATE_REQUEST_LIMIT, LOG_LEVEL, LOG_FILE, USERS_FILE,
// SESSION_COOKIE_SECURE, SERVER_NAMES, DATABASE_URL, DATABASE_POOL, TIME_ZONE,
// ALERT_EVALUATION_INTERVAL, RETENTION_DAYS, and the alert channels' ALERT_* and CONSOLE_URL
// (notify/notify.h). The server's exit
// status is 0 in every case. The only arguments are --help and --version,
// which print and exit 0 without starting anything, --hash-password, which prints the hash of the
// password read from standard input, and --copy-to-postgres, which copies a
// store.db file into the database of DATABASE_URL (copy_command.h); any
// other argument prints the help to standard error and exits 2.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "alerts/alerts.h"
#include "alerts/outbox_sender.h"
#include "api/api.h"
#include "api/setup.h"
#include "auth/access.h"
#include "auth/password.h"
#include "common/parse.h"
#include "copy_command.h"
#include "db/postgres/open.h"
#include "db/postgres/pq.h"
#include "db/sqlite/open.h"
#include "db/storage.h"
#include "http/echo_logger.h"
#include "http/gzip.h"
#include "hours/chain_zone.h"
#include "http/host_names.h"
#include "http/http.h"
#include "http/security.h"
#include "logger/logger.h"
#include "metrics/metrics.h"
#include "notify/notify.h"
#include "newest/newest.h"
#include "ops/ops.h"
#include "scheduler/scheduler.h"
#include "scheduler/typed.h"
#include "shutdown/shutdown.h"
#include "static/static.h"
#include "stats/stats.h"
#include "stats/wire.h"
#include "timer/timer.h"

namespace {

constexpr const char* kDatabaseFile = "store.db";
constexpr const char* kDefaultHttpAddress = "0.0.0.0:8184";
constexpr const char* kDefaultGrpcAddress = "0.0.0.0:4444";

const logger::Logger& Log() {
  static const logger::Logger log("Main");
  return log;
}

// An unset or empty variable yields the default.
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v == nullptr || *v == '\0') ? fallback : v;
}

constexpr const char* kHelp =
    "Использование: scostat [--help | --version | --hash-password |\n"
    "                        --copy-to-postgres [--from ФАЙЛ]]\n"
    "\n"
    "Сервер статистики касс самообслуживания: собирает данные касс по gRPC в файл\n"
    "store.db рабочего каталога, отвечает на REST API и отдаёт веб-консоль по HTTP.\n"
    "Настройки задаются только переменными окружения:\n"
    "  SERVER_ADDRESS           адрес HTTP (API и консоль), по умолчанию 0.0.0.0:8184\n"
    "  GRPC_ADDRESS             адрес gRPC для касс, по умолчанию 0.0.0.0:4444\n"
    "  HTTP_MAX_CONNECTIONS     наибольшее число HTTP-соединений сразу; по умолчанию\n"
    "                           половина лимита открытых файлов\n"
    "  UPDATE_REQUEST_INTERVAL  секунд между запросами новых данных у кассы, по умолчанию 3600\n"
    "  UPDATE_REQUEST_LIMIT     max_count в запросах к кассам, по умолчанию 0 (без ограничения)\n"
    "  LOG_LEVEL                trace, debug, info, warn, error или off; по умолчанию info\n"
    "  LOG_FILE                 файл журнала, по умолчанию server.log\n"
    "  USERS_FILE               файл пользователей (строки имя:роль:хеш, роль viewer или\n"
    "                           admin); не задан — доступ без входа\n"
    "  SESSION_COOKIE_SECURE    1 — cookie сеанса только по HTTPS (за прокси с TLS)\n"
    "  SERVER_NAMES             имена хоста сервера через запятую, по которым к нему\n"
    "                           обращаются браузеры; изменения разрешены только по ним,\n"
    "                           IP-адресу или localhost\n"
    "  DATABASE_URL             база PostgreSQL вместо store.db (postgresql://...), общая\n"
    "                           для нескольких процессов scostat; не задан — store.db\n"
    "  TIME_ZONE                часовой пояс сети (имя IANA, например Europe/Moscow): в нём\n"
    "                           считаются дни общей статистики по периодам и часы работы\n"
    "                           магазинов без своего пояса; по умолчанию пояс машины\n"
    "  DATABASE_POOL            сколько соединений с PostgreSQL (и операций с базой сразу)\n"
    "                           у процесса, по умолчанию 4; только с DATABASE_URL\n"
    "  ALERT_EVALUATION_INTERVAL  секунд между проверками правил оповещений, по умолчанию 5\n"
    "  RETENTION_DAYS           сколько дней хранить записи касс; старые записи удаляются\n"
    "                           в фоне, сводная статистика за старые периоды остаётся (по\n"
    "                           целым дням); по умолчанию 0 — хранить всё\n"
    "  ALERT_SMTP_*, ALERT_TELEGRAM_*, ALERT_WEBHOOK_*\n"
    "                           каналы уведомлений (e-mail, Telegram, webhook), см. README\n"
    "  CONSOLE_URL              адрес веб-консоли для ссылок в уведомлениях\n"
    "\n"
    "  --help           показать эту справку и выйти\n"
    "  --version        показать версию и выйти\n"
    "  --hash-password  прочитать пароль из стандартного ввода и вывести его хеш\n"
    "                   (yescrypt) для файла пользователей\n"
    "  --copy-to-postgres [--from ФАЙЛ]\n"
    "                   скопировать store.db (или ФАЙЛ) в базу PostgreSQL из DATABASE_URL;\n"
    "                   прерванное копирование при повторном запуске продолжается\n";

// The first line of standard input (without its line end) hashed for the
// users file. Exit status 0, or 1 when there is no password or crypt fails.
int HashPasswordCommand() {
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::fputs("Пустой пароль: подайте пароль на стандартный ввод\n", stderr);
    return 1;
  }
  const std::optional<std::string> hash = auth::HashPassword(password);
  if (!hash) {
    std::fputs("Не удалось вычислить хеш пароля\n", stderr);
    return 1;
  }
  std::printf("%s\n", hash->c_str());
  return 0;
}

// Keeps the summary tables caught up in the background: one bounded step
// at a time, each a low-priority task, so requests and collection
// interleave. Steps follow each other while there is work (records stored
// since, a file written by an older server, a removed terminal's history);
// then the storage is asked again every few seconds. Under a load that
// leaves no room for them the tails grow, and past their limit the plain
// statements answer until the steps catch up. With RETENTION_DAYS every
// task also retires a bounded step of the folded records older than the
// kept range (nothing to do costs one look-up per table), so that a
// steady stream of new records never holds the retirement back.
void Summarize(db::Storage* storage) {
  scheduler::Submit(scheduler::Global(), scheduler::kPriorityLow, [storage] {
    bool folded = false, retired = false;
    // A failed step is logged by the storage and tried again later.
    const bool fold_ok = !storage->SummarizeStep(&folded);
    const bool retire_ok = !storage->RetireStep(&retired);
    return (fold_ok && !folded) || (retire_ok && !retired);
  }).Then([storage](std::optional<bool> more) {
    if (more && *more) {
      Summarize(storage);
    } else {
      timer::Once(5 * common::kSecond, [storage] { Summarize(storage); });
    }
  });
}

// RETENTION_DAYS: the days of records kept; 0 (also when unset) keeps
// every record, and so does a value that is not a non-negative integer,
// with a warning.
int RetentionDays() {
  const char* value = std::getenv("RETENTION_DAYS");
  if (value == nullptr || *value == '\0') return 0;
  const std::optional<int64_t> parsed = common::ParseInt64(value);
  if (parsed && *parsed >= 0 && *parsed <= 1000000) return static_cast<int>(*parsed);
  Log().Warnf("Неверное значение RETENTION_DAYS=%s: нужно неотрицательное целое число дней, "
              "записи хранятся без ограничения",
              value);
  return 0;
}

// Thousands of terminals and browser connections each hold a descriptor:
// take the whole hard limit. Returns the soft limit now in force.
rlim_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return RLIM_INFINITY;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return limit.rlim_cur;
}

// The positive integer of the variable name; fallback when it is unset or
// empty, and with a warning when it is anything else.
size_t PositiveSetting(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  const std::optional<int64_t> parsed = common::ParseInt64(value);
  if (parsed && *parsed > 0) return static_cast<size_t>(*parsed);
  Log().Warnf("Неверное значение %s=%s: нужно положительное целое число, используется %d", name,
              value, static_cast<int64_t>(fallback));
  return fallback;
}

// HTTP_MAX_CONNECTIONS, or half the open-file limit: the other half stays
// for the terminals' streams, the store's files (the database, its WAL and
// shared-memory files, temporary files of large sorts) and the log, so
// that browsers cannot take the descriptors these need.
size_t HttpMaxConnections(rlim_t open_files) {
  return PositiveSetting(
      "HTTP_MAX_CONNECTIONS",
      open_files == RLIM_INFINITY ? 0 : std::max<size_t>(1, static_cast<size_t>(open_files / 2)));
}

// Starts the collection service on the process-wide scheduler and serves
// it on a thread of its own. The at-exit hook stops it at once (every open
// call is cut off) and returns once the end of serving is logged; the end
// of serving, for whatever reason, runs the at-exit hooks. *out is the
// service, which lives as long as the process.
common::Error StartCollection(db::Storage* storage, const stats::Settings& settings,
                              const std::string& address, stats::Server** out) {
  std::unique_ptr<stats::Server> started;
  if (common::Error err =
          stats::Server::Start(storage, scheduler::Global(), settings, address, &started)) {
    return err;
  }
  // The server lives as long as the process: streams and the hook refer to
  // it until the very end.
  stats::Server* server = started.release();
  *out = server;
  auto served = std::make_shared<std::promise<void>>();
  std::shared_future<void> served_future = served->get_future().share();
  exiting::AtExit([server, served_future] {
    server->Stop();
    served_future.wait();
  });
  std::thread([server, served] {
    server->Serve();
    served->set_value();
    exiting::Exit();
  }).detach();
  *out = server;
  return {};
}

// Runs the at-exit hooks on every way out of Run, unless a shutdown already
// ran them.
struct ExitOnLeave {
  ~ExitOnLeave() { exiting::Exit(); }
};

void Run() {
  stats::SkipMutexCycleChecks();
  // Signals are blocked here, before any other thread exists, so that only
  // the watcher ever receives them.
  exiting::Init();
  ExitOnLeave exit_on_leave;
  const rlim_t open_files = RaiseOpenFileLimit();

  http::ServerOptions options;
  options.max_connections = HttpMaxConnections(open_files);
  options.answer_headers = http::SecurityHeaders();
  std::unique_ptr<http::Server> server = http::NewServer(options);
  // Read by the routes and the hooks until the process ends.
  metrics::Registry* registry = new metrics::Registry();
  server->Use(ops::CountRequests(*registry));
  server->Use(http::EchoLogger());
  server->Use(http::Gzip());
  server->Use(static_files::Static(static_files::ConsoleTree()));

  std::unique_ptr<auth::Access> access;
  if (common::Error err = auth::Access::FromEnv(&access)) {
    Log().Errorf("Сервер не запущен: %s", err);
    return;
  }
  Log().Infof("Контроль доступа: %s", access ? "включён" : "выключен (USERS_FILE не задан)");
  http::HostNames host_names;
  if (common::Error err = http::HostNames::FromEnv(&host_names)) {
    Log().Errorf("Сервер не запущен: %s", err);
    return;
  }

  hours::NamedZone chain_zone;
  if (common::Error err = hours::ChainZoneFromEnv(&chain_zone)) {
    Log().Errorf("Сервер не запущен: %s", err);
    return;
  }
  Log().Infof("Часовой пояс сети: %s", chain_zone.name);

  notify::Settings notify_settings;
  if (common::Error err = notify::LoadSettingsFromEnv(&notify_settings)) {
    Log().Errorf("Сервер не запущен: %s", err);
    return;
  }
  // Lives as long as the process, as the registry reading its counters.
  notify::Outbox* outbox = new notify::Outbox(std::move(notify_settings));
  outbox->RegisterMetrics(*registry);
  exiting::AtExit([outbox] { outbox->Stop(); });

  const std::string http_address = EnvOr("SERVER_ADDRESS", kDefaultHttpAddress);
  const std::string grpc_address = EnvOr("GRPC_ADDRESS", kDefaultGrpcAddress);

  // DATABASE_URL chooses a PostgreSQL database shared with other scostat
  // processes; unset, the records go to store.db. store.db takes one
  // storage task at a time; PostgreSQL takes DATABASE_POOL at once, each on
  // a connection of its own.
  std::unique_ptr<db::Storage> storage;
  const std::string database_url = EnvOr("DATABASE_URL", "");
  size_t storage_workers = 1;
  common::Error open_err;
  if (database_url.empty()) {
    Log().Infof("База данных: %s", kDatabaseFile);
    // Locked for the process's life: a second server on the file refuses
    // to start.
    open_err = db::NewSqlite3(kDatabaseFile, &storage, db::StoreLock::kServer);
  } else {
    storage_workers = PositiveSetting("DATABASE_POOL", db::kPostgresConnections);
    Log().Infof("База данных: PostgreSQL %s", db::pg::RedactedUrl(database_url));
    open_err = db::NewPostgres(database_url, &storage, storage_workers);
  }
  if (common::Error err = open_err) {
    Log().Errorf("Ошибка инициализации БД %s", err);
    return;
  }
  // Set before the first request: answers reaching before the kept range
  // are read over whole days from the start.
  const int retention_days = RetentionDays();
  if (retention_days > 0) {
    Log().Infof("Хранение записей касс: %d дн., старые удаляются в фоне", retention_days);
    storage->SetRetentionDays(retention_days);
  }
  // A signal during start-up runs the hooks registered so far; nothing
  // more is started after that.
  if (exiting::ShuttingDown()) return;
  stats::Server* collection = nullptr;
  // Read once: a bad value is warned about once, and the alerts' grace and
  // the console's first steps name the interval the terminals are asked at.
  const stats::Settings collection_settings = stats::SettingsFromEnv();
  if (common::Error err =
          StartCollection(storage.get(), collection_settings, grpc_address, &collection)) {
    Log().Error(err);
    return;
  }
  // The fleet state's newest record times follow this process's commits;
  // on a shared database the other processes' commits are read again every
  // newest::kRefreshEvery, at low priority. Like the storage, they live
  // until the process ends.
  auto* newest_times = new newest::Times(storage.get());
  collection->OnStored(
      [newest_times](std::span<const db::Record> records, const std::vector<common::Error>& errs) {
        newest_times->Stored(records, errs);
      });
  // Read once the workers run, at low priority, so that the first state
  // request does not wait for the read.
  scheduler::Low([newest_times] {
    if (common::Error err = newest_times->Load()) Log().Error(err);
    return common::Error{};
  });
  if (!database_url.empty()) {
    timer::Repeated(newest::kRefreshEvery, [newest_times] {
      scheduler::Low([newest_times] {
        if (common::Error err = newest_times->Refresh()) Log().Error(err);
        return common::Error{};
      });
    });
  }
  // The alerts live as long as the process; their notifications go to the
  // outbox's channels and to the log.
  alerts::Options alert_options;
  alert_options.grace = collection_settings.request_interval;
  alert_options.lease = !database_url.empty();
  alert_options.database_folder = database_url.empty() ? "." : "";
  alert_options.chain = chain_zone;
  auto* sender = new alerts::OutboxSender(*outbox);
  auto* alerting = new alerts::Alerts(storage.get(), scheduler::Global(),
                                      collection->connections(), newest_times, sender,
                                      alerts::OptionsFromEnv(alert_options));
  const api::MoreRoutes setup_routes =
      api::SetupRoutes(grpc_address, collection_settings.request_interval);
  const api::MoreRoutes more_routes = [alerting, sender, &access, &setup_routes](
                                          http::Group& api, const api::Layers& layers) {
    alerting->Routes(api, layers, access.get(), sender);
    setup_routes(api, layers);
  };
  if (common::Error err = api::Init(*server, storage.get(), scheduler::Global(),
                                    collection->connections(), newest_times, access.get(),
                                    host_names, chain_zone, more_routes)) {
    Log().Error(err);
    return;
  }
  ops::WatchComponents(*registry, scheduler::Global(), *collection, kDatabaseFile);
  ops::Routes(*server, *registry, scheduler::Global(), storage.get());
  scheduler::Start(storage_workers);
  Summarize(storage.get());
  alerting->Watch(*registry);
  alerting->Start();

  Log().Infof("Запуск http сервера %s", http_address);
  http::Server* served = server.get();
  exiting::AtExit([served] {
    Log().Debug("Остановка http сервера");
    if (common::Error err = served->Close()) Log().Error(err);
  });

  if (!exiting::ShuttingDown()) {
    common::Error err = server->Serve(http_address);
    if (!err || err.Is(http::ErrServerClosed)) {
      Log().Info("Сервер http остановлен");
    } else {
      Log().Errorf("Ошибка http сервера: %s", err);
    }
  }
  exiting::WaitExit();
  // The storage, the scheduler and the gRPC service live until the process
  // ends: tasks may still hold them while the process exits.
  (void)storage.release();
  (void)server.release();
  (void)access.release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::printf("scostat %s\n", SCOSTAT_VERSION);
      return 0;
    }
    if (argc == 2 && arg == "--hash-password") return HashPasswordCommand();
    if (arg == "--copy-to-postgres") return copy_command::Run(argc - 2, argv + 2);
    const bool known = arg == "--help" || arg == "--version" || arg == "--hash-password";
    std::fprintf(stderr, "Неизвестный аргумент: %s\n\n%s", argv[known ? 2 : 1], kHelp);
    return 2;
  }
  Run();
  // Threads of the servers, the scheduler and the timers may still be
  // running: end the process without running static destructors under them.
  std::_Exit(0);
}
