// scostat-sim: a fleet of simulated self-checkout terminals for demos,
// tests and benchmarks. Each terminal connects to the collection service
// from its own address of 127.0.0.0/8; the addresses are printed first, one
// a line, so that they can be registered as terminals. With --register the
// simulator registers them itself through the REST API before connecting.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/parse.h"
#include "common/time.h"
#include "fleet.h"
#include "register.h"
#include "stats/wire.h"

namespace {

// The defaults in parentheses repeat the initial values in Run, and each flag described here has
// to be listed in IsSwitch or in kValued to be accepted. Change them together.
constexpr const char* kUsage = R"(scostat-sim — имитатор касс самообслуживания.

Каждая касса подключается к gRPC-сервису сбора со своего адреса 127.0.0.0/8
и отвечает на запросы сервера записями своей истории. Сервер принимает только
кассы из своего справочника: зарегистрируйте их с --register или вручную.
Сначала печатаются адреса касс, по одному в строке, в конце — строка итогов,
начинающаяся с "итог:".

Два режима. Режим ответов (по умолчанию) — то, что делают настоящие кассы:
касса отправляет только то, что сервер запросил, — записи новее последней
сохранённой у него. Режим отправки (--push) шлёт записи без запроса, от самых
старых, не сверяясь с тем, что сервер уже сохранил. Поэтому повторная отправка
(новый запуск имитатора с тем же --start) дублирует позиции и вмешательства:
у них нет уникальности — по замыслу несколько записей могут иметь одну дату
(повторы чеков, показов рекламы и сессий сервер отклоняет). А записи, которые
сервер потерял при обрыве, после переподключения могут не прийти снова.
Режим отправки — для нагрузки, не для проверки содержимого базы.

Параметры:
  --register HOST:PORT        перед подключением зарегистрировать кассы через
                              REST API сервера (его HTTP-адрес, например
                              127.0.0.1:8184): "Касса 1", "Касса 2", ... по
                              очереди в магазинах "Магазин 1" ... "Магазин N";
                              уже зарегистрированные пропускаются, при любой
                              другой ошибке имитатор завершается, не подключаясь
  --stores N                  число магазинов для --register (1)
  --server HOST:PORT          адрес сервиса сбора (127.0.0.1:4444)
  --terminals N               число касс (1)
  --first-address A           адрес первой кассы (127.0.1.1); адреса с
                              последней частью 0 и 255 пропускаются
  --seed N                    зерно истории: одно зерно и одно начало дают
                              одни и те же записи (1)
  --start TIME                начало истории, RFC 3339 (сутки назад, с
                              точностью до минуты)
  --records-per-request N     не больше N записей в ответ на один запрос,
                              0 — без своего предела (100)
  --push N                    после подключения отправить N самых старых
                              записей без запроса (0); повторная
                              отправка дублирует позиции и вмешательства
                              (см. выше)
  --close-after-push          закрыть передачу после отправки и ответов;
                              имитатор завершается, когда сервер закроет
                              все вызовы
  --no-answer                 не отвечать на запросы
  --clock-ahead SEC           часы касс спешат на SEC: в ответы идут и
                              записи, датированные будущим (0)
  --duration SEC              время работы, 0 — до сигнала (0)
  --reconnect SEC             переподключение через SEC после конца вызова,
                              0 — без переподключения (5)
  --verbose                   сообщать о каждом завершённом вызове
  --help                      эта справка
)";

// Set by the signal handler and polled by the loop in Run; atomic because the handler can
// interrupt the program at any point.
std::atomic<bool> g_stop{false};

// Only sets the flag, because little else may be done inside a signal handler. The orderly
// shutdown happens in Run once its loop sees the flag.
void OnSignal(int) { g_stop = true; }

// The parsed command line, with names stored without their leading dashes. A flag that was not
// given is absent from both members, which is how Run knows to use a default.
struct Flags {
  std::map<std::string, std::string> values;
  std::vector<std::string> switches;
};

// Switches take no value. ParseFlags has to know them by name, or it would swallow the argument
// after a switch as its value.
bool IsSwitch(const std::string& name) {
  return name == "close-after-push" || name == "no-answer" || name == "verbose" || name == "help";
}

// Accepts both "--name=value" and "--name value". The first bad argument ends parsing with a
// message on stderr and nullopt; whether a value makes sense is left to Run.
std::optional<Flags> ParseFlags(int argc, char** argv) {
  static const char* const kValued[] = {
      "register",      "stores",   "server",    "terminals",
      "first-address", "seed",     "start",     "records-per-request",
      "push",          "duration", "reconnect", "clock-ahead"};
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      std::fprintf(stderr, "Лишний аргумент: %s\n", arg.c_str());
      return std::nullopt;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Splits at the first '=', so the value may itself contain one. "--seed=" gives an empty
    // value, which still counts as given.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (IsSwitch(name)) {
      if (value) {
        std::fprintf(stderr, "Параметр --%s не принимает значения\n", name.c_str());
        return std::nullopt;
      }
      flags.switches.push_back(name);
      continue;
    }
    bool known = false;
    for (const char* v : kValued) known = known || name == v;
    if (!known) {
      std::fprintf(stderr, "Неизвестный параметр: --%s\n", name.c_str());
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "Параметру --%s нужно значение\n", name.c_str());
        return std::nullopt;
      }
      // The next argument is taken as it stands, even when it begins with dashes: "--seed
      // --verbose" makes "--verbose" the seed, which Number then rejects. Advancing i keeps it
      // from being parsed again as a flag.
      value = argv[++i];
    }
    // When a flag is repeated, the last value wins.
    flags.values[name] = *value;
  }
  return flags;
}

bool Has(const Flags& flags, const std::string& name) {
  for (const std::string& s : flags.switches) {
    if (s == name) return true;
  }
  return false;
}

// A non-negative integer flag; false (after a message) when it does not
// parse.
bool Number(const Flags& flags, const std::string& name, uint64_t* out) {
  auto it = flags.values.find(name);
  // An absent flag succeeds and leaves *out alone, so whatever the caller put there serves as the
  // default.
  if (it == flags.values.end()) return true;
  // Parsed as signed, so a minus sign is recognised and rejected, and the largest accepted value
  // is that of int64_t.
  const std::optional<int64_t> v = common::ParseInt64(it->second);
  if (!v || *v < 0) {
    std::fprintf(stderr, "Параметр --%s: нужно неотрицательное целое число, а не %s\n",
                 name.c_str(), it->second.c_str());
    return false;
  }
  *out = static_cast<uint64_t>(*v);
  return true;
}

// Lets the process hold a socket per terminal.
bool RaiseOpenFileLimit(size_t terminals) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // One descriptor per terminal plus 256 to spare for everything else the process opens: 1000
  // terminals need 1256.
  const rlim_t want = terminals + 256;
  // A process may raise its soft limit up to the hard one without special rights.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Refusing here, before any connection, beats running out of descriptors halfway through the
  // fleet.
  if (limit.rlim_cur < want) {
    std::fprintf(stderr,
                 "Предел открытых файлов %llu меньше нужного %llu: уменьшите --terminals или "
                 "поднимите ulimit -n\n",
                 static_cast<unsigned long long>(limit.rlim_cur),
                 static_cast<unsigned long long>(want));
    return false;
  }
  return true;
}

// Returns the exit code: 2 for a command line that cannot be used, 1 when the descriptor limit,
// the registration or every connection attempt fails, and 0 otherwise. All arguments are checked
// before anything is printed to stdout or sent over the network.
int Run(int argc, char** argv) {
  std::optional<Flags> flags = ParseFlags(argc, argv);
  if (!flags) {
    std::fputs("Справка: scostat-sim --help\n", stderr);
    return 2;
  }
  if (Has(*flags, "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  uint64_t terminals = 1, seed = 1, records_per_request = 100, push = 0, duration = 0,
           reconnect = 5, stores = 1, clock_ahead = 0;
  if (!Number(*flags, "terminals", &terminals) || !Number(*flags, "seed", &seed) ||
      !Number(*flags, "records-per-request", &records_per_request) ||
      !Number(*flags, "push", &push) || !Number(*flags, "duration", &duration) ||
      !Number(*flags, "reconnect", &reconnect) || !Number(*flags, "stores", &stores) ||
      !Number(*flags, "clock-ahead", &clock_ahead)) {
    return 2;
  }
  const bool registering = flags->values.count("register") > 0;
  // Rejected rather than ignored, since the store count is used only by the registration.
  if (flags->values.count("stores") && !registering) {
    std::fputs("Параметр --stores действует только вместе с --register\n", stderr);
    return 2;
  }
  // RegisterTerminals spreads terminals over stores with i % stores, so zero would divide by zero.
  if (stores == 0) {
    std::fputs("Параметр --stores: нужен хотя бы один магазин\n", stderr);
    return 2;
  }
  // Clamped before the narrowing cast below: 4294967296 would otherwise become 0, which means no
  // limit.
  if (records_per_request > UINT32_MAX) records_per_request = UINT32_MAX;

  sim::FleetOptions options;
  options.terminal.server =
      flags->values.count("server") ? flags->values["server"] : "127.0.0.1:4444";
  options.terminal.seed = seed;
  if (flags->values.count("start")) {
    std::optional<common::Time> start = common::ParseRfc3339(flags->values["start"]);
    if (!start) {
      std::fprintf(stderr, "Параметр --start: нужно время RFC 3339, а не %s\n",
                   flags->values["start"].c_str());
      return 2;
    }
    options.terminal.start = start->Utc();
  } else {
    // Rounds down to a whole minute, so 12:34:56 yesterday becomes 12:34:00. Runs begun within the
    // same minute with the same seed therefore share a history; later ones need an explicit
    // --start for that.
    int64_t day_ago = common::Time::Now().UnixNanos() - 24 * common::kHour;
    options.terminal.start = common::Time::FromUnixNanos(day_ago - day_ago % common::kMinute);
  }
  options.terminal.answer = !Has(*flags, "no-answer");
  // Capped at 100 years of 365 days, about 3.15e9 seconds. In nanoseconds that is about 3.15e18,
  // which still fits a signed 64-bit Duration.
  options.terminal.clock_ahead =
      static_cast<common::Duration>(std::min<uint64_t>(clock_ahead, 100ull * 365 * 24 * 3600)) *
      common::kSecond;
  options.terminal.records_per_request = static_cast<uint32_t>(records_per_request);
  options.terminal.push = push;
  options.terminal.close_after_push = Has(*flags, "close-after-push");
  // Seconds to milliseconds: the default 5 becomes 5000, and 0 stays 0, which leaves a terminal
  // off after its call ends.
  options.reconnect_delay = std::chrono::milliseconds(reconnect * 1000);
  options.verbose = Has(*flags, "verbose");

  std::vector<std::string> addresses;
  std::string first =
      flags->values.count("first-address") ? flags->values["first-address"] : "127.0.1.1";
  // Also reached with --terminals 0.
  if (common::Error err = sim::FleetAddresses(first, terminals, &addresses)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 2;
  }
  if (!RaiseOpenFileLimit(addresses.size())) return 1;
  for (const std::string& a : addresses) std::printf("%s\n", a.c_str());
  // Stdout is fully buffered when it goes to a pipe or file; the flush lets a reader register the
  // addresses while the simulator is still running.
  std::fflush(stdout);
  // Must finish before the fleet is built, because the server accepts only terminals in its
  // catalogue. Any failure ends the program with no terminal connected.
  if (registering) {
    const std::string& api = flags->values["register"];
    sim::RegisterTotals registered;
    if (common::Error err = sim::RegisterTerminals(api, addresses, stores, &registered)) {
      std::fprintf(stderr, "Регистрация касс не удалась: %s\n", err.Message().c_str());
      return 1;
    }
    // Goes to stderr, so stdout carries just the addresses and the closing totals line.
    std::fprintf(stderr, "Кассы зарегистрированы на %s: новых %zu, уже были %zu\n", api.c_str(),
                 registered.added, registered.existing);
  }

  // Installed only now, so a signal during registration still ends the process at once by the
  // default action. From here on it asks for an orderly stop instead.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  // The steady clock keeps durations right when the wall clock is adjusted.
  const auto began = std::chrono::steady_clock::now();
  // Counted from before the first pass, so the time spent connecting is part of --duration. With a
  // duration of 0 the loop never looks at it.
  const auto until = began + std::chrono::seconds(duration);
  sim::Fleet fleet(options, addresses);
  // The first pass connects every terminal.
  fleet.Tick();
  // Covers building the fleet as well as its first pass.
  const double connect_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Ends on a signal, when every terminal is off for good, or at the deadline. Each is checked
  // once per pass, so stopping can lag by the 100 ms sleep plus the time a Tick takes.
  while (!g_stop && !fleet.Finished() &&
         (duration == 0 || std::chrono::steady_clock::now() < until)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fleet.Tick();
  }
  // Runs whichever condition ended the loop. Calls the server has not ended within 30 seconds are
  // cut off, and this wait is included in seconds below.
  fleet.Stop(std::chrono::seconds(30));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  // Read after Stop, so the totals include what happened while the calls were winding down.
  sim::FleetTotals totals = fleet.Totals();
  uint64_t sent = 0;
  for (uint64_t n : totals.sent) sent += n;
  std::printf("итог: terminals=%zu connects=%llu connect_failures=%llu requests=%llu sent=%llu",
              totals.terminals, static_cast<unsigned long long>(totals.connects),
              static_cast<unsigned long long>(totals.connect_failures),
              static_cast<unsigned long long>(totals.requests),
              static_cast<unsigned long long>(sent));
  // The index serves both as the Kind and as the position in totals.sent, so the two must keep the
  // same order.
  for (int k = 0; k < sim::kKinds; ++k) {
    std::printf(" %s=%llu", sim::KindName(static_cast<sim::Kind>(k)),
                static_cast<unsigned long long>(totals.sent[k]));
  }
  // Prints just the status codes that occurred, sorted by name because ends is a map: three calls
  // ended with OK give "ends_OK=3".
  for (const auto& [code, n] : totals.ends) {
    std::printf(" ends_%s=%llu", code.c_str(), static_cast<unsigned long long>(n));
  }
  std::printf(" connect_seconds=%.3f seconds=%.3f\n", connect_seconds, seconds);
  // A fleet of which no terminal ever reached the server has failed.
  return totals.terminals > 0 && totals.connects == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  stats::SkipMutexCycleChecks();
  return Run(argc, argv);
}
