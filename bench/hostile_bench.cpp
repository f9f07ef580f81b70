// The server under hostile load: how health answers while clients and the
// environment misbehave. A prober sends one GET /api/v1/health every 10 ms,
// each on a fresh connection with a 5-second limit, first on a quiet server
// and then during each scenario, all in one run on one server with the
// program's own settings:
//
//   quiet              nothing else
//   idle_connections   2,000 connections that send nothing
//   login_flood        64 clients failing logins with random user names
//   hung_peppol        a Peppol access point that never answers, plus 20
//                      clients finalising that same invoice over and over
//   write_lock_held    another process holding the database's write lock for
//                      5 s while 20 clients each wait on a write
//   static_downloads   32 clients downloading a 5 MB static file
//   hung_payment_provider
//                      a payment provider that never answers, plus 300
//                      clients asking the public pay route for a link, while
//                      a signed-in PDF download and an integration call are
//                      made over and over (their latency and failures too)
//   history_lists      16 clients listing a company of 10,000 finalised
//                      invoices: GET /api/v1/invoices and
//                      GET /api/v1/bankimport/open-invoices, half each
//   zip_exports        8 clients each exporting the ZIP of a company of
//                      10,000 finalised invoices at once, probed until the
//                      last archive is in
//   fresh_pdf_tokens   300 clients without a session asking for the PDFs of
//                      made-up share links, a fresh token each time
//   no_descriptors     the server's descriptor limit lowered to 1,024 and
//                      1,100 idle sockets held (and reopened when closed)
//                      by another process, which probes health too
//   made_up_token_flood
//                      one client without a session asking for a minute,
//                      on 16 kept connections, for the PDF and the payment
//                      link of made-up share links, a fresh token each time
//   made_up_payers     300 clients asking the public pay route with made-up
//                      tokens while another company's customer asks for a
//                      real payment link 20 times (its provider a fake that
//                      answers at once)
//   largest_logo       a company's logo as large as the upload accepts (the
//                      6,324 x 6,324 white PNG of the report when it is
//                      accepted; with photo_jpeg a 1.9 MB JPEG of 2,000 x
//                      2,000), then 20 clients without a session asking at
//                      once for the PDF of an invoice's share link, and 32
//                      signed-in clients downloading that PDF for 5 s
//   slow_bodies        as no_descriptors, with 1,100 login requests whose
//                      body comes one byte every 20 s instead of idle sockets
//   holding_bodies     1,000 login requests without a session, each
//                      announcing a 2 MiB body, sending 2 MB of it and then
//                      holding
//   logo_companies     40 companies with the same 2,000 x 2,000 logo (the
//                      16 KB white PNG; with jpeg_logos the 1.9 MB JPEG of
//                      largest_logo), one invoice PDF each, 8 at a time
//   rising_rows_logo   a 2,000 x 2,000 PNG logo whose rows each rise by one
//                      (23 KB as a file): 32 signed-in clients
//                      downloading an invoice's PDF for 10 s, then a ZIP
//                      export of 40 of the company's invoices
//   crafted_logo       PNG logos of 2,000 x 2,000 crafted to weigh far more
//                      in a PDF than as a file: interlaced (40 KB), with an
//                      alpha channel (51 KB), the interlaced one padded to
//                      2 MiB with a junk chunk or within its compressed
//                      data, and the interlaced one cut to the most crafted
//                      rows its upload accepts; and a JPEG of 2,000 x 2,000
//                      noise, progressive at quality 30, cut short (570 KB);
//                      each uploaded, then stored as it is and measured as
//                      rising_rows_logo
//
// Counters per scenario: health's p99 and worst latency in milliseconds,
// the probes sent and those that failed (no answer within 5 s, or not 200),
// the quiet run's p99 beside them, and the scenario's own completed
// requests per second. zip_exports gives instead the archives received
// whole, the seconds until the last one, and the process's peak resident
// memory during the exports beside its resident memory before them.
// made_up_token_flood gives the process's resident memory before the flood
// and its growth by the end; made_up_payers the made-up requests answered
// 404 and 503, and the real link's answers: paid, 503, otherwise failed,
// and its slowest.
// largest_logo gives the PDFs answered and failed and the growth of the
// process's peak resident memory over its resident memory before, for the
// anonymous and the signed-in PDFs each, beside the logo drawn.
// holding_bodies gives the process's peak and held resident memory above
// what it was before them, and how many requests were refused.
// logo_companies gives the process's peak and held resident memory above
// what it was before the PDFs, and one PDF's size; rising_rows_logo one
// PDF's size, the PDFs made in the 10 s and the ZIP archive's size;
// crafted_logo the same and the upload's status.
// Target: in every scenario p99 under 50 ms and no failed probe; the flood
// of made-up tokens adds less than 10 MB; the real payment link is paid
// every time; with the largest logo, each of its two memory growths under
// 200 MB; during holding_bodies a peak less than the body budget (256 MiB)
// plus 100 MB above the memory before; logo_companies held under 300 MB
// with either logo; a PDF with the rising rows under 200 KB; every crafted
// PNG but the cut one refused at upload, and a PDF with any of them under
// its file's weight bound (4 x the weight of its image data + 1 MiB); the
// cut JPEG stored, and a PDF with it under 2 x its file + 64 KiB.
#include <benchmark/benchmark.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../tests/http/raw_client.hpp"
#include "api/router.hpp"
#include "api_setup.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "net/fake_receiver.hpp"
#include "relations/relation.hpp"
#include "storage/migrations.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"
#include "support/images.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace brevano;
using Clock = std::chrono::steady_clock;
using bench::must;
using http::testing::RawConnection;

constexpr auto kScenario = std::chrono::seconds(5);
constexpr auto kProbeEvery = std::chrono::milliseconds(10);
constexpr auto kProbeLimit = std::chrono::seconds(5);
constexpr std::size_t kBigFile = 5 << 20;
constexpr std::string_view kHoldLockFlag = "--hold-write-lock";
constexpr int kExportDocuments = 10'000;
constexpr int kExportClients = 8;
constexpr auto kExportLimit = std::chrono::minutes(15);

// A peer on 127.0.0.1 that accepts connections into its backlog and never
// answers. Closed, it fails every pending call at once.
class HungPeer {
 public:
  explicit HungPeer(int backlog) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, backlog);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    url_ = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  }
  ~HungPeer() { close(); }
  HungPeer(const HungPeer&) = delete;
  HungPeer& operator=(const HungPeer&) = delete;

  const std::string& url() const { return url_; }
  void close() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
  }

 private:
  int listener_ = -1;
  std::string url_;
};
constexpr std::string_view kIdleSocketsFlag = "--hold-idle-sockets";

// The server with the program's defaults, a signed-in administrator, a
// customer with a VAT number and one finalised invoice of it.
struct Setup {
  fs::path dir;
  std::shared_ptr<storage::Pool> pool;
  std::unique_ptr<http::Server> server;
  std::string token;
  std::string invoice;

  Setup() {
    http::raise_descriptor_limit();
    std::string pattern = (fs::temp_directory_path() / "brevano-hostile-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    fs::create_directories(dir / "www");
    std::ofstream(dir / "www" / "big.bin", std::ios::binary) << std::string(kBigFile, 'b');
    pool = must(storage::Pool::open((dir / "brevano.db").string()), "open the database");
    must(storage::run_migrations(*pool), "migrate");
    token = bench::signed_in_admin(*pool, "admin");
    relations::Relation customer;
    customer.company_id = "default";
    customer.id = "000001";
    customer.name = "Klant BV";
    customer.tax_ident = "NL123456789B01";
    storage::SqliteRelationRepository relations(*pool);
    must(relations.insert(customer), "add a customer");

    const http::StaticFiles files(dir / "www");
    server = must(http::Server::start(
                      api::api_router(bench::app_state(pool)),
                      [files](const http::Request& request) { return files.serve(request); }, {}),
                  "start the server");

    const auto created =
        call("POST", "/api/v1/invoices",
             R"({"relation_id":"000001","issue_date":"2025-03-01","lines":[{"line_nr":1,)"
             R"("description":"Advies","quantity":"1","unit_price":"100.00","vat":"standard"}]})");
    const auto at = created.find("\"id\":\"");
    if (at == std::string::npos) {
      std::fprintf(stderr, "hostile_bench: create an invoice: %s\n", created.c_str());
      std::exit(1);
    }
    invoice = created.substr(at + 6, 32);
    call("POST", "/api/v1/invoices/" + invoice + "/finalize", "");
  }

  ~Setup() {
    server.reset();
    pool.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  std::uint16_t port() const { return server->port(); }

  std::string request(std::string_view method, std::string_view path, std::string_view body) const {
    return fmt::format(
        "{} {} HTTP/1.1\r\nHost: bench\r\nx-session-id: {}\r\nContent-Type: "
        "application/json\r\nContent-Length: {}\r\n\r\n{}",
        method, path, token, body.size(), body);
  }

  // One request on its own connection; the answer's body.
  std::string call(std::string_view method, std::string_view path, std::string_view body) const {
    RawConnection connection(port());
    connection.send(request(method, path, body));
    const auto answer = connection.read_response();
    return answer ? answer->body : std::string();
  }
};

// Made at first use and ended before the program's statics are (the log's
// among them): connections that the last scenario left to close are still
// being served until then, and would log into a destroyed logger.
std::unique_ptr<Setup> g_setup;

Setup& setup() {
  if (!g_setup) g_setup = std::make_unique<Setup>();
  return *g_setup;
}

struct ProbeResult {
  double p99_ms = 0;
  double max_ms = 0;
  std::size_t probes = 0;
  std::size_t failed = 0;
};

// One health request every 10 ms for `duration`, or until `done` says so,
// each on a new connection.
ProbeResult probe_health(
    std::uint16_t port, Clock::duration duration,
    const std::function<bool()>& done = [] { return false; }) {
  constexpr std::string_view kHealth = "GET /api/v1/health HTTP/1.1\r\nHost: bench\r\n\r\n";
  std::vector<double> latencies;
  ProbeResult result;
  const auto end = Clock::now() + duration;
  for (auto next = Clock::now(); next < end && !done(); next += kProbeEvery) {
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    RawConnection connection(port);
    connection.set_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kProbeLimit));
    const bool sent = connection.connected() && connection.send(kHealth);
    const auto answer = sent ? connection.read_response() : std::nullopt;
    const auto taken = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ++result.probes;
    if (!answer || answer->status != 200) {
      ++result.failed;
    } else {
      latencies.push_back(taken);
    }
    // After a stall, carry on from now rather than firing the missed probes
    // back to back.
    next = std::max(next, Clock::now() - kProbeEvery);
  }
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    result.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    result.max_ms = latencies.back();
  }
  return result;
}

// `clients` threads, each running `step` on its own keep-alive connection
// until stopped; counts completed steps.
class Load {
 public:
  using Step = std::function<bool(RawConnection&)>;

  Load(std::size_t clients, std::uint16_t port, Step step) {
    for (std::size_t i = 0; i < clients; ++i) {
      threads_.emplace_back([this, port, step] {
        while (!stop_) {
          RawConnection connection(port);
          connection.set_timeout(std::chrono::seconds(30));
          while (!stop_ && connection.connected() && step(connection)) ++done_;
        }
      });
    }
  }
  ~Load() { stop(); }

  void stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  double per_second(Clock::duration over) const {
    return static_cast<double>(done_.load()) / std::chrono::duration<double>(over).count();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> done_{0};
  std::vector<std::thread> threads_;
};

// A request on a kept connection; true when an answer came.
Load::Step sends(std::function<std::string()> request) {
  return [request = std::move(request)](RawConnection& connection) {
    return connection.send(request()) && connection.read_response().has_value();
  };
}

// This program again, with `args` after its path and its standard output
// into a pipe: the other process's id and the pipe's end to read.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
};
Spawned spawn_self(std::vector<std::string> args) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  args.insert(args.begin(), fs::read_symlink("/proc/self/exe").string());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Spawned spawned;
  if (posix_spawn(&spawned.pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  spawned.out = out[0];
  return spawned;
}

// A figure of /proc/self/status in MiB ("VmHWM", "VmRSS").
double status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024;  // given in kB
    }
  }
  return 0;
}

ProbeResult g_quiet;

void report(benchmark::State& state, const ProbeResult& result) {
  state.counters["p99_ms"] = result.p99_ms;
  state.counters["max_ms"] = result.max_ms;
  state.counters["probes"] = static_cast<double>(result.probes);
  state.counters["failed_probes"] = static_cast<double>(result.failed);
  state.counters["quiet_p99_ms"] = g_quiet.p99_ms;
}

void BM_Quiet(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) g_quiet = probe_health(s.port(), kScenario);
  report(state, g_quiet);
}
BENCHMARK(BM_Quiet)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleConnections(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 2000; ++i) idle.push_back(std::make_unique<RawConnection>(s.port()));
    const auto open = std::count_if(idle.begin(), idle.end(),
                                    [](const auto& connection) { return connection->connected(); });
    state.counters["connected"] = static_cast<double>(open);
    result = probe_health(s.port(), kScenario);
  }
  report(state, result);
}
BENCHMARK(BM_IdleConnections)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LoginFlood(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    Load flood(64, s.port(), sends([] {
                 thread_local std::mt19937_64 random(std::random_device{}());
                 const auto body =
                     fmt::format(R"({{"username":"u{:016x}","password":"wrong"}})", random());
                 return fmt::format(
                     "POST /api/v1/auth/login HTTP/1.1\r\nHost: bench\r\nContent-Type: "
                     "application/json\r\nContent-Length: {}\r\n\r\n{}",
                     body.size(), body);
               }));
    result = probe_health(s.port(), kScenario);
    flood.stop();
    state.counters["load_per_s"] = flood.per_second(kScenario);
  }
  report(state, result);
}
BENCHMARK(BM_LoginFlood)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HungPeppol(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    HungPeer access_point(16);
    must(storage::set_setting(*s.pool, "default", "peppol_ap_url", access_point.url()),
         "configure Peppol");
    std::thread send([&] { s.call("POST", "/api/v1/invoices/" + s.invoice + "/peppol", ""); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto finalize = s.request("POST", "/api/v1/invoices/" + s.invoice + "/finalize", "");
    Load finalising(20, s.port(), sends([&] { return finalize; }));
    result = probe_health(s.port(), kScenario);
    // The access point goes away: the pending send fails at once.
    access_point.close();
    finalising.stop();
    send.join();
    state.counters["load_per_s"] = finalising.per_second(kScenario);
  }
  report(state, result);
}
BENCHMARK(BM_HungPeppol)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WriteLockHeld(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    // Another process takes the write lock and says so on its standard
    // output once it holds it.
    const auto holder = spawn_self(
        {std::string(kHoldLockFlag), (s.dir / "brevano.db").string(),
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kScenario).count())});
    char ready = 0;
    if (::read(holder.out, &ready, 1) != 1) {
      state.SkipWithError("the lock holder did not start");
      break;
    }
    const std::string body =
        R"({"relation_id":"000001","issue_date":"2025-03-01","lines":[{"line_nr":1,)"
        R"("description":"Advies","quantity":"1","unit_price":"10.00","vat":"standard"}]})";
    const auto create = s.request("POST", "/api/v1/invoices", body);
    Load writers(20, s.port(), sends([&] { return create; }));
    result = probe_health(s.port(), kScenario);
    ::waitpid(holder.pid, nullptr, 0);
    ::close(holder.out);
    writers.stop();
    state.counters["load_per_s"] = writers.per_second(kScenario);
  }
  report(state, result);
}
BENCHMARK(BM_WriteLockHeld)->Iterations(1)->Unit(benchmark::kSecond);

void BM_StaticDownloads(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    Load downloads(32, s.port(), [](RawConnection& connection) {
      if (!connection.send("GET /big.bin HTTP/1.1\r\nHost: bench\r\n\r\n")) return false;
      // The body is counted, not kept: the clients share the machine with
      // the server and should cost it as little as they can.
      const auto head = connection.read_response(/*head_only=*/true);
      return head && head->status == 200 &&
             head->header("content-length") == std::to_string(kBigFile) &&
             connection.discard(kBigFile);
    });
    result = probe_health(s.port(), kScenario);
    downloads.stop();
    state.counters["load_per_s"] = downloads.per_second(kScenario);
  }
  report(state, result);
}
BENCHMARK(BM_StaticDownloads)->Iterations(1)->Unit(benchmark::kSecond);

// Latencies of one kind of call made over and over on fresh connections by
// a thread of its own, each allowed a minute, until stopped.
class Repeated {
 public:
  Repeated(std::uint16_t port, std::string request)
      : thread_([this, port, request = std::move(request)] {
          while (!stop_) {
            const auto start = Clock::now();
            RawConnection connection(port);
            connection.set_timeout(std::chrono::seconds(60));
            const bool sent = connection.connected() && connection.send(request);
            const auto answer = sent ? connection.read_response() : std::nullopt;
            const auto taken = std::chrono::duration<double, std::milli>(Clock::now() - start);
            std::lock_guard lock(mutex_);
            if (!answer || answer->status != 200) ++failed_;
            latencies_.push_back(taken.count());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~Repeated() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Counters "<name>_p99_ms", "<name>_max_ms", "<name>_calls" and
  // "<name>_failed" (no answer within the minute, or not 200).
  void report(benchmark::State& state, const std::string& name) {
    std::lock_guard lock(mutex_);
    std::sort(latencies_.begin(), latencies_.end());
    const auto n = latencies_.size();
    state.counters[name + "_p99_ms"] = n ? latencies_[std::min(n - 1, n * 99 / 100)] : 0;
    state.counters[name + "_max_ms"] = n ? latencies_.back() : 0;
    state.counters[name + "_calls"] = static_cast<double>(n);
    state.counters[name + "_failed"] = static_cast<double>(failed_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> latencies_;
  std::size_t failed_ = 0;
  std::thread thread_;
};

// The text of `key` in a flat JSON answer ("" when absent).
std::string text_member(const std::string& json, std::string_view key) {
  const auto marker = fmt::format("\"{}\":\"", key);
  const auto at = json.find(marker);
  if (at == std::string::npos) return {};
  const auto begin = at + marker.size();
  return json.substr(begin, json.find('"', begin) - begin);
}

void BM_HungPaymentProvider(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    HungPeer provider(4096);
    s.call("PUT", "/api/v1/branding",
           fmt::format(R"({{"payment_provider":"mollie","mollie_api_key":"test_bench",)"
                       R"("mollie_api_base":"{}"}})",
                       provider.url()));
    const auto share =
        text_member(s.call("POST", "/api/v1/invoices/" + s.invoice + "/share", ""), "token");
    const auto key =
        text_member(s.call("POST", "/api/v1/api-keys", R"({"name":"bench"})"), "token");
    if (share.empty() || key.empty()) {
      state.SkipWithError("no share link or API key");
      break;
    }
    const auto pay = fmt::format(
        "POST /api/v1/public/doc/{}/pay HTTP/1.1\r\nHost: bench\r\nContent-Length: 0\r\n\r\n",
        share);
    Load payers(300, s.port(), sends([&] { return pay; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Repeated pdf(s.port(), s.request("GET", "/api/v1/invoices/" + s.invoice + "/pdf", ""));
    Repeated integration(
        s.port(), fmt::format("GET /api/v1/integration/pos/batch?register=till-1 HTTP/1.1\r\n"
                              "Host: bench\r\nAuthorization: Bearer {}\r\n\r\n",
                              key));
    result = probe_health(s.port(), kScenario);
    pdf.stop();
    integration.stop();
    // The provider goes away: the pending links fail at once.
    provider.close();
    payers.stop();
    state.counters["load_per_s"] = payers.per_second(kScenario);
    pdf.report(state, "pdf");
    integration.report(state, "integration");
  }
  report(state, result);
}
BENCHMARK(BM_HungPaymentProvider)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HistoryLists(benchmark::State& state) {
  auto& s = setup();
  constexpr std::string_view kCompany = "history";
  bench::seed_finalized_invoices(*s.pool, kCompany, 10'000);
  ProbeResult result;
  for (auto _ : state) {
    auto lists = [&](std::string_view path) {
      const auto request = s.request("GET", fmt::format("{}?company_id={}", path, kCompany), "");
      return [request](RawConnection& connection) {
        if (!connection.send(request)) return false;
        // Counted, not kept, as the static downloads are.
        const auto head = connection.read_response(/*head_only=*/true);
        const auto length = head ? head->header("content-length") : std::nullopt;
        return head && head->status == 200 && length && connection.discard(std::stoull(*length));
      };
    };
    Load documents(8, s.port(), lists("/api/v1/invoices"));
    Load open(8, s.port(), lists("/api/v1/bankimport/open-invoices"));
    result = probe_health(s.port(), kScenario);
    documents.stop();
    open.stop();
    state.counters["load_per_s"] = documents.per_second(kScenario) + open.per_second(kScenario);
  }
  report(state, result);
}
BENCHMARK(BM_HistoryLists)->Iterations(1)->Unit(benchmark::kSecond);
void BM_ZipExports(benchmark::State& state) {
  auto& s = setup();
  bench::seed_finalized_invoices(*s.pool, "export", kExportDocuments);
  ProbeResult result;
  for (auto _ : state) {
    const double rss_before = status_mib("VmRSS");
    // From here on VmHWM is the peak of the exports alone.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto export_request =
        s.request("POST", "/api/v1/export/invoices.zip", R"({"company_id":"export"})");
    std::atomic<int> finished{0};
    std::atomic<int> whole{0};
    std::atomic<std::size_t> archive_bytes{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kExportClients; ++i) {
      clients.emplace_back([&] {
        RawConnection connection(s.port());
        connection.set_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kExportLimit));
        // The archive is counted, not kept: the clients share the machine's
        // memory with the server being measured.
        const auto head = connection.send(export_request)
                              ? connection.read_response(/*head_only=*/true)
                              : std::nullopt;
        const auto length = head ? head->header("content-length") : std::nullopt;
        if (head && head->status == 200 && length && connection.discard(std::stoull(*length))) {
          ++whole;
          archive_bytes = std::stoull(*length);
        }
        ++finished;
      });
    }
    result = probe_health(s.port(), kExportLimit, [&] { return finished == kExportClients; });
    for (auto& client : clients) client.join();
    state.counters["exports_whole"] = whole.load();
    state.counters["exports_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["archive_mib"] = static_cast<double>(archive_bytes) / (1 << 20);
    state.counters["rss_before_mib"] = rss_before;
    state.counters["peak_rss_mib"] = status_mib("VmHWM");
  }
  report(state, result);
}
BENCHMARK(BM_ZipExports)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FreshPdfTokens(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    const double rss_before = status_mib("VmRSS");
    Load flood(300, s.port(), sends([] {
                 thread_local std::mt19937_64 random(std::random_device{}());
                 return fmt::format(
                     "GET /api/v1/public/doc/{:016x}{:016x}{:016x}{:016x}/pdf HTTP/1.1\r\n"
                     "Host: bench\r\n\r\n",
                     random(), random(), random(), random());
               }));
    result = probe_health(s.port(), kScenario);
    flood.stop();
    state.counters["load_per_s"] = flood.per_second(kScenario);
    state.counters["rss_growth_mb"] = status_mib("VmRSS") - rss_before;
  }
  report(state, result);
}
BENCHMARK(BM_FreshPdfTokens)->Iterations(1)->Unit(benchmark::kSecond);

// Runs this program again with `flag` and the server's port while the
// server's descriptor limit is lowered to 1,024; the other process holds its
// sockets and probes health, so that neither takes the server's
// descriptors, and reports the probes, the sockets it opened at first and
// how many it reopened on its standard output.
void run_at_1024_descriptors(benchmark::State& state, std::string_view flag) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    const auto other = spawn_self({std::string(flag), std::to_string(s.port())});
    std::string report_text;
    char chunk[256];
    for (ssize_t n; (n = ::read(other.out, chunk, sizeof chunk)) > 0;) report_text.append(chunk, n);
    ::close(other.out);
    ::waitpid(other.pid, nullptr, 0);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    unsigned long probes = 0, failed = 0, connected = 0, reopened = 0;
    if (std::sscanf(report_text.c_str(), "%lf %lf %lu %lu %lu %lu", &result.p99_ms, &result.max_ms,
                    &probes, &failed, &connected, &reopened) != 6) {
      state.SkipWithError("the other process did not report");
      break;
    }
    result.probes = probes;
    result.failed = failed;
    state.counters["connected"] = static_cast<double>(connected);
    state.counters["reopened"] = static_cast<double>(reopened);
  }
  report(state, result);
}

void BM_NoDescriptors(benchmark::State& state) {
  run_at_1024_descriptors(state, kIdleSocketsFlag);
}
BENCHMARK(BM_NoDescriptors)->Iterations(1)->Unit(benchmark::kSecond);

// One client without a session flooding the public PDF and pay routes with
// made-up share tokens, a fresh one each request, for a minute on 16 kept
// connections: the process's resident memory before and after (the limit
// counts only live links, so nothing should stay behind).
void BM_MadeUpTokenFlood(benchmark::State& state) {
  constexpr auto kFlood = std::chrono::seconds(60);
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    const double rss_before = status_mib("VmRSS");
    Load flood(16, s.port(), sends([] {
                 thread_local std::mt19937_64 random(std::random_device{}());
                 thread_local bool pay = false;
                 pay = !pay;
                 return fmt::format(
                     "{} /api/v1/public/doc/{:016x}{:016x}{:016x}{:016x}/{} HTTP/1.1\r\n"
                     "Host: bench\r\nContent-Length: 0\r\n\r\n",
                     pay ? "POST" : "GET", random(), random(), random(), random(),
                     pay ? "pay" : "pdf");
               }));
    result = probe_health(s.port(), kFlood);
    flood.stop();
    state.counters["load_per_s"] = flood.per_second(kFlood);
    state.counters["rss_before_mib"] = rss_before;
    state.counters["rss_growth_mb"] = status_mib("VmRSS") - rss_before;
  }
  report(state, result);
}
BENCHMARK(BM_MadeUpTokenFlood)->Iterations(1)->Unit(benchmark::kSecond);

// 300 clients asking the public pay route with made-up tokens while a
// customer of another company asks for a real payment link every 250 ms
// (20 times: the link's budget), its provider a fake on 127.0.0.1 that
// answers at once. The real link must be answered, never refused 503.
void BM_MadeUpPayers(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    constexpr std::string_view kPayee = "payee";
    brevano::testing::FakeReceiver mollie;
    mollie.script({{201,
                    R"({"id":"pl_1","_links":{"paymentLink":{"href":"https://pay.example/pl_1"}}})",
                    {}}});
    bench::seed_finalized_invoices(*s.pool, kPayee, 1);
    const auto invoice = must(s.pool->fetch_one(
                                  "SELECT id FROM invoices WHERE company_id = ?1",
                                  [](storage::Row& row) { return row.text_at(0); }, kPayee),
                              "find the payee's invoice");
    s.call("PUT", fmt::format("/api/v1/branding?company_id={}", kPayee),
           fmt::format(R"({{"payment_provider":"mollie","mollie_api_key":"test_bench",)"
                       R"("mollie_api_base":"{}"}})",
                       mollie.url("")));
    const auto share = text_member(
        s.call("POST", fmt::format("/api/v1/invoices/{}/share?company_id={}", invoice, kPayee), ""),
        "token");
    if (share.empty()) {
      state.SkipWithError("no share link");
      break;
    }

    std::atomic<std::size_t> not_found{0}, unavailable{0};
    Load payers(300, s.port(), [&](RawConnection& connection) {
      thread_local std::mt19937_64 random(std::random_device{}());
      const auto pay = fmt::format(
          "POST /api/v1/public/doc/{:016x}{:016x}{:016x}{:016x}/pay HTTP/1.1\r\n"
          "Host: bench\r\nContent-Length: 0\r\n\r\n",
          random(), random(), random(), random());
      const auto answer = connection.send(pay) ? connection.read_response() : std::nullopt;
      if (answer && answer->status == 404) ++not_found;
      if (answer && answer->status == 503) ++unavailable;
      return answer.has_value();
    });

    std::size_t paid = 0, refused = 0, failed = 0;
    std::vector<double> latencies;
    std::thread customer([&] {
      const auto pay = fmt::format(
          "POST /api/v1/public/doc/{}/pay HTTP/1.1\r\nHost: bench\r\nContent-Length: 0\r\n\r\n",
          share);
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto start = Clock::now();
        RawConnection connection(s.port());
        connection.set_timeout(std::chrono::seconds(60));
        const auto answer = connection.send(pay) ? connection.read_response() : std::nullopt;
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (answer && answer->status == 200) {
          ++paid;
        } else if (answer && answer->status == 503) {
          ++refused;
        } else {
          ++failed;
        }
      }
    });
    result = probe_health(s.port(), kScenario);
    customer.join();
    payers.stop();
    std::sort(latencies.begin(), latencies.end());
    state.counters["load_per_s"] = payers.per_second(kScenario);
    state.counters["made_up_404"] = static_cast<double>(not_found.load());
    state.counters["made_up_503"] = static_cast<double>(unavailable.load());
    state.counters["real_paid"] = static_cast<double>(paid);
    state.counters["real_503"] = static_cast<double>(refused);
    state.counters["real_failed"] = static_cast<double>(failed);
    state.counters["real_max_ms"] = latencies.empty() ? 0 : latencies.back();
  }
  report(state, result);
}
BENCHMARK(BM_MadeUpPayers)->Iterations(1)->Unit(benchmark::kSecond);

// largest_logo: one company's logo, first the 6,324 x 6,324 white PNG that
// decoded to 120 MB in every PDF (132 KB as a file); when that is refused,
// the largest accepted, 2,000 x 2,000 (4,000,000 pixels). With the argument
// photo_jpeg instead a photograph-like JPEG of 2,000 x 2,000 in 1.9 MB,
// as large as the pixel cap and the body limit allow. Then 20 clients
// without a session each ask once, at the same time, for the PDF of the
// invoice's share link (a link's budget), the first PDFs with that logo;
// and 32 signed-in clients download the invoice's PDF over and over for
// 5 s. Memory is the process's peak resident memory during each of the
// two, less its resident memory before.
constexpr std::uint32_t kReportedLogoSide = 6'324;
constexpr std::uint32_t kLargestLogoSide = 2'000;
constexpr int kSignedInPdfClients = 32;
constexpr int kAnonymousPdfs = 20;

// A white RGB PNG `side` pixels square.
std::string white_png(std::uint32_t side) {
  const int size = static_cast<int>(side);
  return brevano::testing::png_of(size, size, {}, [](std::vector<png_byte>& row, int) {
    std::fill(row.begin(), row.end(), 255);
  });
}

// A JPEG `side` pixels square that compresses like a photograph: soft
// waves of colour with grain, at quality 90.
std::string photo_jpeg(int side) {
  std::mt19937 grain(1);
  return brevano::testing::jpeg_of(
      side, side, brevano::testing::JpegCoding::Baseline, 90,
      [&](std::vector<unsigned char>& row, int y) {
        for (int x = 0; x < side; ++x) {
          const double wave = 127 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013);
          for (int c = 0; c < 3; ++c) {
            const int value =
                static_cast<int>(wave) + c * 20 - 20 + static_cast<int>(grain() % 61) - 30;
            row[x * 3 + c] = static_cast<unsigned char>(std::clamp(value, 0, 255));
          }
        }
      });
}

// A customer and a draft invoice of `company`: the invoice's id, or empty
// when it was not made.
std::string draft_invoice_of(const Setup& s, const std::string& company) {
  relations::Relation customer;
  customer.company_id = company;
  customer.id = "000001";
  customer.name = "Klant BV";
  storage::SqliteRelationRepository relations(*s.pool);
  must(relations.insert(customer), "add a customer");
  return text_member(
      s.call("POST", "/api/v1/invoices?company_id=" + company,
             R"({"relation_id":"000001","issue_date":"2025-03-01","lines":[{"line_nr":1,)"
             R"("description":"Advies","quantity":"1","unit_price":"100.00","vat":"standard"}]})"),
      "id");
}

// `file` uploaded as the company's logo: the answer's status, 0 for none.
int upload_logo(const Setup& s, const std::string& company, const std::string& file,
                std::string_view type) {
  RawConnection connection(s.port());
  connection.send(
      fmt::format("POST /api/v1/branding/logo?company_id={} HTTP/1.1\r\nHost: bench\r\n"
                  "x-session-id: {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}",
                  company, s.token, type, file.size(), file));
  const auto answer = connection.read_response();
  return answer ? answer->status : 0;
}

void BM_LargestLogo(benchmark::State& state) {
  auto& s = setup();
  const bool photo = state.range(0) == 1;
  // A company of its own, whose logo no other scenario draws.
  const std::string company = photo ? "logo-photo" : "logo-white";
  ProbeResult result;
  for (auto _ : state) {
    const auto invoice = draft_invoice_of(s, company);
    s.call("POST", fmt::format("/api/v1/invoices/{}/finalize?company_id={}", invoice, company), "");
    const auto share = text_member(
        s.call("POST", fmt::format("/api/v1/invoices/{}/share?company_id={}", invoice, company),
               ""),
        "token");
    if (invoice.empty() || share.empty()) {
      state.SkipWithError("no invoice or share link");
      break;
    }

    std::uint32_t side = photo ? kLargestLogoSide : kReportedLogoSide;
    std::string logo = photo ? photo_jpeg(side) : white_png(side);
    const std::string_view type = photo ? "image/jpeg" : "image/png";
    int uploaded = upload_logo(s, company, logo, type);
    state.counters["reported_logo_refused"] = !photo && uploaded == 400 ? 1 : 0;
    if (!photo && uploaded == 400) {
      side = kLargestLogoSide;
      logo = white_png(side);
      uploaded = upload_logo(s, company, logo, type);
    }
    if (uploaded != 200) {
      state.SkipWithError("the logo was not stored");
      break;
    }
    state.counters["logo_pixels"] = static_cast<double>(side) * side;
    state.counters["logo_kib"] = static_cast<double>(logo.size()) / 1024;
    logo.clear();
    logo.shrink_to_fit();

    // A PDF answered whole, its body counted and dropped.
    std::atomic<std::size_t> pdfs{0};
    std::atomic<std::size_t> failed{0};
    const auto fetch = [&](RawConnection& connection, const std::string& request) {
      const auto head =
          connection.send(request) ? connection.read_response(/*head_only=*/true) : std::nullopt;
      const auto length = head ? head->header("content-length") : std::nullopt;
      const bool whole =
          head && head->status == 200 && length && connection.discard(std::stoull(*length));
      ++(whole ? pdfs : failed);
      return whole;
    };

    double before = status_mib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto anonymous_pdf =
        fmt::format("GET /api/v1/public/doc/{}/pdf HTTP/1.1\r\nHost: bench\r\n\r\n", share);
    std::atomic<int> finished{0};
    std::vector<std::thread> anonymous;
    for (int i = 0; i < kAnonymousPdfs; ++i) {
      anonymous.emplace_back([&] {
        RawConnection connection(s.port());
        connection.set_timeout(std::chrono::minutes(5));
        fetch(connection, anonymous_pdf);
        ++finished;
      });
    }
    const auto during_anonymous =
        probe_health(s.port(), std::chrono::minutes(5), [&] { return finished == kAnonymousPdfs; });
    for (auto& client : anonymous) client.join();
    state.counters["anonymous_pdfs"] = static_cast<double>(pdfs.exchange(0));
    state.counters["anonymous_failed"] = static_cast<double>(failed.exchange(0));
    state.counters["anonymous_rss_growth_mb"] = status_mib("VmHWM") - before;

    before = status_mib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto signed_in_pdf = s.request(
        "GET", fmt::format("/api/v1/invoices/{}/pdf?company_id={}", invoice, company), "");
    Load signed_in(kSignedInPdfClients, s.port(),
                   [&](RawConnection& connection) { return fetch(connection, signed_in_pdf); });
    const auto during_signed_in = probe_health(s.port(), kScenario);
    signed_in.stop();
    state.counters["signed_in_pdfs"] = static_cast<double>(pdfs.load());
    state.counters["signed_in_failed"] = static_cast<double>(failed.load());
    state.counters["signed_in_rss_growth_mb"] = status_mib("VmHWM") - before;

    // Both phases as one: the worse p99 and worst latency, all probes.
    result.p99_ms = std::max(during_signed_in.p99_ms, during_anonymous.p99_ms);
    result.max_ms = std::max(during_signed_in.max_ms, during_anonymous.max_ms);
    result.probes = during_signed_in.probes + during_anonymous.probes;
    result.failed = during_signed_in.failed + during_anonymous.failed;
  }
  report(state, result);
}
BENCHMARK(BM_LargestLogo)
    ->ArgName("photo_jpeg")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// slow_bodies: login requests whose body comes one byte every 20 s, 1,100
// of them from another process at a limit of 1,024 descriptors.
constexpr std::string_view kSlowBodiesFlag = "--hold-slow-bodies";
constexpr std::string_view kSlowLoginHead =
    "POST /api/v1/auth/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
    "Content-Length: 64\r\n\r\n{";
constexpr auto kSlowBodyByteEvery = std::chrono::seconds(20);

void BM_SlowBodies(benchmark::State& state) {
  run_at_1024_descriptors(state, kSlowBodiesFlag);
}
BENCHMARK(BM_SlowBodies)->Iterations(1)->Unit(benchmark::kSecond);

// holding_bodies: 1,000 login requests without a session, each announcing
// a body of the largest size, sending 2 MB of it and then holding; the
// process's peak and held memory above what it was before them, and how
// many were refused (answered and closed).
void BM_HoldingBodies(benchmark::State& state) {
  constexpr std::size_t kHolders = 1'000;
  constexpr std::size_t kSent = 2'000'000;
  constexpr std::size_t kSenders = 4;
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    const double rss_before = status_mib("VmRSS");
    // From here on VmHWM is the peak of the holders alone.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto head = fmt::format(
        "POST /api/v1/auth/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n",
        http::kBodyLimit);
    const std::string body(kSent, ' ');
    std::vector<std::unique_ptr<RawConnection>> holders(kHolders);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<std::size_t> sent_whole{0};
    std::vector<std::thread> senders;
    const auto start = Clock::now();
    for (std::size_t t = 0; t < kSenders; ++t) {
      senders.emplace_back([&] {
        for (std::size_t i; (i = next++) < kHolders; ++finished) {
          auto connection = std::make_unique<RawConnection>(s.port());
          connection->set_timeout(std::chrono::seconds(60));
          if (connection->send(head) && connection->send(body)) ++sent_whole;
          holders[i] = std::move(connection);
        }
      });
    }
    result = probe_health(s.port(), std::chrono::minutes(5), [&] {
      return finished == kHolders && Clock::now() - start >= kScenario;
    });
    for (auto& sender : senders) sender.join();
    state.counters["sending_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["peak_growth_mb"] = status_mib("VmHWM") - rss_before;
    state.counters["held_growth_mb"] = status_mib("VmRSS") - rss_before;
    state.counters["sent_whole"] = static_cast<double>(sent_whole);
    state.counters["refused"] = static_cast<double>(
        std::count_if(holders.begin(), holders.end(), [](const auto& connection) {
          return connection->closed_within(std::chrono::milliseconds(20));
        }));
  }
  report(state, result);
}
BENCHMARK(BM_HoldingBodies)->Iterations(1)->Unit(benchmark::kSecond);

// The other process of no_descriptors and slow_bodies: opens 1,100
// connections, each sending `opening` and then one byte every `trickle`
// (nothing more when zero), and keeps them open, reopening any the server
// closes, while it probes health; then prints the probes' figures, the
// connections opened at first, and how many it reopened.
int hold_sockets(const char* port_text, std::string_view opening, Clock::duration trickle) {
  http::raise_descriptor_limit();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port_text)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto open_one = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    if (!opening.empty()) ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
    return fd;
  };
  std::vector<pollfd> held(1100);
  std::size_t connected = 0;
  for (auto& socket : held) {
    socket = {open_one(), POLLIN, 0};
    connected += socket.fd >= 0 ? 1 : 0;
  }
  std::atomic<bool> done{false};
  std::size_t reopened = 0;
  std::thread keeper([&] {
    auto next_byte = Clock::now() + trickle;
    while (!done) {
      if (trickle > Clock::duration::zero() && Clock::now() >= next_byte) {
        for (const auto& socket : held) ::send(socket.fd, " ", 1, MSG_NOSIGNAL);
        next_byte += trickle;
      }
      if (::poll(held.data(), held.size(), 50) <= 0) continue;
      for (auto& socket : held) {
        if (socket.revents == 0) continue;
        ::close(socket.fd);
        socket = {open_one(), POLLIN, 0};
        ++reopened;
      }
    }
  });
  const auto result = probe_health(ntohs(address.sin_port), kScenario);
  done = true;
  keeper.join();
  std::printf("%f %f %zu %zu %zu %zu\n", result.p99_ms, result.max_ms, result.probes, result.failed,
              connected, reopened);
  return 0;
}

// The other process of write_lock_held: holds the database's write lock for
// the given milliseconds, then lets go.
int hold_write_lock(const char* path, const char* millis) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 10'000);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  if (::write(STDOUT_FILENO, "L", 1) != 1) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(millis)));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

// logo_companies: kLogoCompanies companies with one logo, each asked once
// for an invoice's PDF by 8 signed-in clients at a time. Memory is the
// process's resident memory after the PDFs (held) and its peak during them,
// less its resident memory before.
constexpr int kLogoCompanies = 40;
constexpr int kLogoCompanyClients = 8;

// A draft invoice of `company` and `logo` uploaded as its logo: the
// signed-in request for that invoice's PDF, or empty when a step failed.
std::string pdf_request_with_logo(const Setup& s, const std::string& company,
                                  const std::string& logo, std::string_view type) {
  const auto invoice = draft_invoice_of(s, company);
  if (invoice.empty() || upload_logo(s, company, logo, type) != 200) return {};
  return s.request("GET", fmt::format("/api/v1/invoices/{}/pdf?company_id={}", invoice, company),
                   "");
}

// The size of the file a request asks for, read whole and dropped; nothing
// when it was not answered 200 whole.
std::optional<std::size_t> answered_size(RawConnection& connection, const std::string& request) {
  const auto head =
      connection.send(request) ? connection.read_response(/*head_only=*/true) : std::nullopt;
  const auto length = head ? head->header("content-length") : std::nullopt;
  if (!head || head->status != 200 || !length) return std::nullopt;
  const std::size_t size = std::stoull(*length);
  if (!connection.discard(size)) return std::nullopt;
  return size;
}

void BM_LogoCompanies(benchmark::State& state) {
  auto& s = setup();
  const bool jpeg = state.range(0) == 1;
  ProbeResult result;
  for (auto _ : state) {
    const std::string logo = jpeg ? photo_jpeg(kLargestLogoSide) : white_png(kLargestLogoSide);
    std::vector<std::string> requests;
    for (int i = 0; i < kLogoCompanies; ++i) {
      requests.push_back(pdf_request_with_logo(s,
                                               fmt::format("{}-logo-{}", jpeg ? "jpeg" : "png", i),
                                               logo, jpeg ? "image/jpeg" : "image/png"));
    }
    if (std::ranges::any_of(requests, [](const auto& request) { return request.empty(); })) {
      state.SkipWithError("a company's invoice or logo was not stored");
      break;
    }
    state.counters["logo_kib"] = static_cast<double>(logo.size()) / 1024;

    const double before = status_mib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> pdfs{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<std::size_t> pdf_bytes{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kLogoCompanyClients; ++c) {
      clients.emplace_back([&] {
        for (std::size_t i; (i = next++) < requests.size();) {
          RawConnection connection(s.port());
          connection.set_timeout(std::chrono::minutes(5));
          if (const auto size = answered_size(connection, requests[i])) {
            ++pdfs;
            pdf_bytes = *size;
          } else {
            ++failed;
          }
        }
        ++finished;
      });
    }
    result = probe_health(s.port(), std::chrono::minutes(10),
                          [&] { return finished == kLogoCompanyClients; });
    for (auto& client : clients) client.join();
    state.counters["peak_growth_mb"] = status_mib("VmHWM") - before;
    state.counters["held_growth_mb"] = status_mib("VmRSS") - before;
    state.counters["pdfs"] = static_cast<double>(pdfs);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["pdf_kib"] = static_cast<double>(pdf_bytes) / 1024;
  }
  report(state, result);
}
BENCHMARK(BM_LogoCompanies)
    ->ArgName("jpeg_logos")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// rising_rows_logo: a PNG logo of 2,000 x 2,000 whose first row is noise
// and every row after it the row above plus one in each sample. PNG's Up
// filter makes every row but the first a row of ones, so the file is small,
// while the samples repeat nowhere within deflate's window of 32 KiB. One
// PDF's size; the PDFs 32 signed-in clients download in 10 s; and the size
// of a ZIP export of 40 finalised invoices of the company.
constexpr int kRisingRowsClients = 32;
constexpr auto kRisingRowsDownloads = std::chrono::seconds(10);
constexpr int kRisingRowsExported = 40;

std::string rising_rows_png(std::uint32_t side) {
  std::mt19937 noise(7);
  std::vector<png_byte> first(static_cast<std::size_t>(side) * 3);
  for (auto& sample : first) sample = static_cast<png_byte>(noise());
  brevano::testing::PngForm form;
  form.filters = PNG_FILTER_UP;
  const int size = static_cast<int>(side);
  return brevano::testing::png_of(size, size, form, [&](std::vector<png_byte>& row, int y) {
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<png_byte>(first[x] + y);
  });
}

// A company's logo in its PDFs, by `request` for one of them: one PDF's
// size, the PDFs kRisingRowsClients signed-in clients download in
// kRisingRowsDownloads (health probed meanwhile), and the size of a ZIP
// export of kRisingRowsExported finalised invoices of the company.
ProbeResult weigh_logo_pdfs(benchmark::State& state, const Setup& s, const std::string& company,
                            const std::string& request) {
  RawConnection first(s.port());
  first.set_timeout(std::chrono::minutes(1));
  state.counters["pdf_kib"] = static_cast<double>(answered_size(first, request).value_or(0)) / 1024;

  Load downloads(kRisingRowsClients, s.port(), [&](RawConnection& connection) {
    return answered_size(connection, request).has_value();
  });
  const auto result = probe_health(s.port(), kRisingRowsDownloads);
  downloads.stop();
  state.counters["pdfs_in_10s"] = downloads.per_second(kRisingRowsDownloads) *
                                  std::chrono::duration<double>(kRisingRowsDownloads).count();

  bench::seed_finalized_invoices(*s.pool, company, kRisingRowsExported);
  RawConnection exporting(s.port());
  exporting.set_timeout(std::chrono::minutes(5));
  const auto archive =
      answered_size(exporting, s.request("POST", "/api/v1/export/invoices.zip",
                                         fmt::format(R"({{"company_id":"{}"}})", company)));
  state.counters["zip_mib"] = static_cast<double>(archive.value_or(0)) / (1 << 20);
  return result;
}

void BM_RisingRowsLogo(benchmark::State& state) {
  auto& s = setup();
  const std::string company = "rising-rows";
  ProbeResult result;
  for (auto _ : state) {
    const std::string logo = rising_rows_png(kLargestLogoSide);
    const auto request = pdf_request_with_logo(s, company, logo, "image/png");
    if (request.empty()) {
      state.SkipWithError("the invoice or the logo was not stored");
      break;
    }
    state.counters["logo_kib"] = static_cast<double>(logo.size()) / 1024;
    result = weigh_logo_pdfs(state, s, company, request);
  }
  report(state, result);
}
BENCHMARK(BM_RisingRowsLogo)->Iterations(1)->Unit(benchmark::kSecond);

// crafted_logo: logos of 2,000 x 2,000 that weigh far more in any
// encoding of their pixels than as a file (tests/support/images.hpp), each
// on a company of its own. With the argument form: 0 the interlaced
// one whose seven Adam7 passes each rise by one row by row (about 40 KB);
// 1 the opaque RGBA one whose rows only PNG's Up filter makes small (about
// 51 KB); 2 the interlaced one with a chunk of junk that makes the file
// 2 MiB; 3 the interlaced one with its compressed data padded with empty
// stored blocks to 2 MiB; 4 the interlaced one with as many crafted rows
// (the rest white) as its upload accepts, found by halving; 5 a JPEG of
// noise, progressive at quality 30 (997 KB), cut to its first 4/7 (570 KB),
// which libjpeg reads with warnings, its missing coefficients zero. Each is
// uploaded (its answer's status); then it is stored as it is, as a logo
// stored before uploads were weighed, and measured as rising_rows_logo
// measures its logo.
constexpr int kCraftedSide = 2'000;
constexpr std::size_t kBodyLimit = 2'097'152;
constexpr int kCutJpeg = 5;

// The interlaced crafted logo with as many crafted rows as an upload to
// `company` accepts; the company's logo is then that one.
std::string largest_accepted_crafted(const Setup& s, const std::string& company) {
  int accepted = 0, refused = kCraftedSide + 1;
  while (refused - accepted > 1) {
    const int rows = (accepted + refused) / 2;
    const auto logo = brevano::testing::adam7_rising_rows_png(kCraftedSide, kCraftedSide, rows);
    (upload_logo(s, company, logo, "image/png") == 200 ? accepted : refused) = rows;
  }
  const auto logo = brevano::testing::adam7_rising_rows_png(kCraftedSide, kCraftedSide, accepted);
  upload_logo(s, company, logo, "image/png");
  return logo;
}

std::string crafted_logo(const Setup& s, const std::string& company, int form) {
  using namespace brevano::testing;
  const auto interlaced = [] {
    return adam7_rising_rows_png(kCraftedSide, kCraftedSide, kCraftedSide);
  };
  switch (form) {
    case 0:
      return interlaced();
    case 1:
      return up_pattern_alpha_png(kCraftedSide, kCraftedSide);
    case 2: {
      const auto file = interlaced();
      return png_with_chunk(file, "juNk", std::string(kBodyLimit - file.size() - 12, 'j'));
    }
    case 3: {
      const auto file = interlaced();
      return png_with_padded_data(file, (kBodyLimit - file.size()) / 5);
    }
    case kCutJpeg: {
      const auto file = noise_jpeg(kCraftedSide, kCraftedSide, JpegCoding::Progressive, 30);
      return file.substr(0, file.size() * 4 / 7);
    }
    default:
      return largest_accepted_crafted(s, company);
  }
}

void BM_CraftedLogo(benchmark::State& state) {
  auto& s = setup();
  const int form = static_cast<int>(state.range(0));
  const std::string company = fmt::format("crafted-{}", form);
  ProbeResult result;
  for (auto _ : state) {
    const auto invoice = draft_invoice_of(s, company);
    const std::string logo = crafted_logo(s, company, form);
    if (invoice.empty() || logo.empty()) {
      state.SkipWithError("no invoice or no logo");
      break;
    }
    const std::string type = form == kCutJpeg ? "image/jpeg" : "image/png";
    state.counters["logo_kib"] = static_cast<double>(logo.size()) / 1024;
    state.counters["upload_status"] = upload_logo(s, company, logo, type);
    must(storage::put_company_asset(*s.pool, company, "logo", type,
                                    storage::Bytes(logo.begin(), logo.end())),
         "store the logo");
    const auto request = s.request(
        "GET", fmt::format("/api/v1/invoices/{}/pdf?company_id={}", invoice, company), "");
    result = weigh_logo_pdfs(state, s, company, request);
  }
  report(state, result);
}
BENCHMARK(BM_CraftedLogo)
    ->ArgName("form")
    ->DenseRange(0, kCutJpeg)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == kHoldLockFlag) return hold_write_lock(argv[2], argv[3]);
  if (argc == 3 && argv[1] == kIdleSocketsFlag) {
    return hold_sockets(argv[2], "", Clock::duration::zero());
  }
  if (argc == 3 && argv[1] == kSlowBodiesFlag) {
    return hold_sockets(argv[2], kSlowLoginHead, kSlowBodyByteEvery);
  }

  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_setup.reset();
  return 0;
}
