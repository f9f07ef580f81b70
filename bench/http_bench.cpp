// The API under load with wrk, against nginx serving a 60-byte file on the
// same machine in the same run (the ceiling of this machine).
//
//   nginx      GET of a 60-byte static file
//   health     GET /api/v1/health (no session, no database)
//   me         GET /api/v1/auth/me with a live session (three SELECTs)
//   me_selects the same three SELECTs run directly over 5 connections
//
// Each wrk run: 10 s, 64 connections, 4 threads. Counters: requests per
// second, the 99th-percentile latency in milliseconds and wrk's socket
// errors (connect, read, write, timeout together). Targets: health at
// least 0.85x nginx's rate with a p99 no worse than 1.2x nginx's; me at
// least 0.6x its statements run directly. Needs wrk and nginx (scripts/install-deps --bench);
// without them those runs are skipped with an error.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/router.hpp"
#include "api_setup.hpp"
#include "http/server.hpp"
#include "net/closed_port.hpp"
#include "storage/migrations.hpp"
#include "storage/sessions.hpp"
#include "storage/users.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brevano;
using bench::must;

constexpr int kSeconds = 10;
constexpr int kConnections = 64;

struct WrkResult {
  double requests_per_second = 0;
  double p99_ms = 0;
  double socket_errors = 0;
  std::string failure;  // empty on success
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port() {
  return brevano::testing::closed_loopback_port();
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The sum of the numbers on wrk's "Socket errors:" line (absent: none).
double socket_errors(const std::string& output) {
  const auto line = output.find("Socket errors:");
  if (line == std::string::npos) return 0;
  const auto end = output.find('\n', line);
  double total = 0;
  for (auto at = output.find_first_of("0123456789", line); at < end;
       at = output.find_first_of("0123456789", at)) {
    std::size_t used = 0;
    total += std::stod(output.substr(at), &used);
    at += used;
  }
  return total;
}

WrkResult failed(std::string why) {
  WrkResult result;
  result.failure = std::move(why);
  return result;
}

double latency_ms(const std::string& value) {
  const double number = std::stod(value);
  if (value.ends_with("us")) return number / 1000;
  if (value.ends_with("ms")) return number;
  if (value.ends_with("s")) return number * 1000;
  return number;
}

WrkResult run_wrk(const std::string& url, const std::string& header = {}) {
  std::string command = "wrk -t4 -c" + std::to_string(kConnections) + " -d" +
                        std::to_string(kSeconds) + "s --latency";
  if (!header.empty()) command += " -H '" + header + "'";
  command += " " + url + " 2>&1";
  WrkResult result;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return failed("cannot run wrk");
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  if (output.find("Non-2xx") != std::string::npos) return failed("error answers: " + output);
  const auto rps = output.find("Requests/sec:");
  const auto p99 = output.find(" 99%");
  if (rps == std::string::npos || p99 == std::string::npos) return failed("wrk: " + output);
  result.requests_per_second = std::stod(output.substr(rps + 13));
  const auto value_at = output.find_first_not_of(' ', p99 + 4);
  result.p99_ms = latency_ms(output.substr(value_at, output.find('\n', value_at) - value_at));
  result.socket_errors = socket_errors(output);
  return result;
}

// The API on a fresh database with one signed-in user, and nginx beside it.
struct Setup {
  fs::path dir;
  std::shared_ptr<storage::Pool> pool;
  std::unique_ptr<http::Server> server;
  std::string token;
  std::string digest_user;
  pid_t nginx = -1;
  std::uint16_t nginx_port = 0;

  Setup() {
    std::string pattern = (fs::temp_directory_path() / "brevano-http-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    pool = must(storage::Pool::open((dir / "brevano.db").string()), "open the database");
    must(storage::run_migrations(*pool), "migrate");
    token = bench::signed_in_admin(*pool, "bench");
    server = must(
        http::Server::start(api::api_router(bench::app_state(pool)), {}, http::ServerOptions{}),
        "start the server");
    start_nginx();
  }

  ~Setup() {
    if (nginx > 0) {
      ::kill(nginx, SIGQUIT);
      ::waitpid(nginx, nullptr, 0);
    }
    server.reset();
    pool.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  void start_nginx() {
    if (::access("/usr/sbin/nginx", X_OK) != 0) return;
    fs::create_directories(dir / "www");
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "www" / "file.txt") << std::string(59, 'x') << '\n';  // 60 bytes
    ::chmod(dir.c_str(), 0755);
    nginx_port = free_port();
    const auto d = dir.string();
    std::ofstream(dir / "nginx.conf")
        << "daemon off;\nworker_processes auto;\npid " << d << "/nginx.pid;\n"
        << "error_log " << d << "/error.log;\nevents { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n  client_body_temp_path " << d << "/tmp;\n"
        << "  proxy_temp_path " << d << "/tmp;\n  fastcgi_temp_path " << d << "/tmp;\n"
        << "  uwsgi_temp_path " << d << "/tmp;\n  scgi_temp_path " << d << "/tmp;\n"
        << "  server {\n    listen 127.0.0.1:" << nginx_port << ";\n    root " << d
        << "/www;\n  }\n}\n";
    nginx = ::fork();
    if (nginx == 0) {
      const auto conf = (dir / "nginx.conf").string();
      const auto log = d + "/error.log";
      ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-e", log.c_str(), "-c", conf.c_str(),
              nullptr);
      ::_exit(127);
    }
    // Up to 5 s for the listener; a run against a port nobody serves would
    // only measure connection errors.
    for (int i = 0; i < 500 && !accepts(nginx_port); ++i) {
      if (::waitpid(nginx, nullptr, WNOHANG) == nginx) {
        nginx = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string api_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void report(benchmark::State& state, const WrkResult& result) {
  if (!result.failure.empty()) {
    state.SkipWithError(result.failure.c_str());
    return;
  }
  state.counters["req_per_s"] = result.requests_per_second;
  state.counters["p99_ms"] = result.p99_ms;
  state.counters["socket_errors"] = result.socket_errors;
}

void BM_Nginx60Bytes(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    if (s.nginx <= 0) {
      state.SkipWithError("nginx is not installed or did not start (scripts/install-deps --bench)");
      break;
    }
    report(state, run_wrk("http://127.0.0.1:" + std::to_string(s.nginx_port) + "/file.txt"));
  }
}
BENCHMARK(BM_Nginx60Bytes)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Health(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) report(state, run_wrk(s.api_url("/api/v1/health")));
}
BENCHMARK(BM_Health)->Iterations(1)->Unit(benchmark::kSecond);

void BM_AuthMe(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state)
    report(state, run_wrk(s.api_url("/api/v1/auth/me"), "x-session-id: " + s.token));
}
BENCHMARK(BM_AuthMe)->Iterations(1)->Unit(benchmark::kSecond);

// The statements behind one `me` request (the session check's look-up, whose
// user the handler takes on, then the user name and the group test in one
// read transaction), straight on the pool.
void BM_MeSelectsDirect(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    const auto digest = storage::token_hash_hex(s.token);
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<std::int64_t> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 5; ++i) {
      workers.emplace_back([&] {
        std::int64_t local = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          const auto now = std::chrono::system_clock::now();
          const auto user = storage::session_user(*s.pool, digest, now);
          if (!user || !*user) {
            failed = true;
            break;
          }
          auto reading = s.pool->read();
          if (!reading) {
            failed = true;
            break;
          }
          (void)storage::username_of(*reading, **user);
          (void)storage::is_admin(*reading, **user);
          ++local;
        }
        done += local;
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    stop = true;
    for (auto& worker : workers) worker.join();
    if (failed) {
      state.SkipWithError("a look-up failed");
      break;
    }
    state.counters["req_per_s"] = static_cast<double>(done.load()) / kSeconds;
  }
}
BENCHMARK(BM_MeSelectsDirect)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
