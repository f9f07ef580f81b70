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
//   hung_webhook_receiver
//                      150 integration sales, each finalised with a 1 MiB
//                      external_ref, to a webhook receiver that accepts and
//                      never answers, beside the same without a receiver;
//                      and 8 companies, each with a receiver URL of its own,
//                      sending 40 such sales each at once, whose events are
//                      about 2 MiB
//   anonymous_login_bodies
//                      136 connections without a session announcing a login
//                      body of 2 MiB and sending (0) nothing of it, (1) 51
//                      bytes every 100 ms, or (2) all but 100 bytes, then
//                      holding, each reconnecting when cut, for 30 s beside
//                      a signed-in client creating a relation every 200 ms
//                      and logging in every second
//   counted_buffers    4,000 signed-in connections sending 65,535 bytes of an
//                      announced 64 KiB relation body and holding
//   strangers_hold_their_part
//                      4,000 connections without a session sending 16,383
//                      bytes of an announced 16 KiB login body and holding,
//                      then the signed-in client for 10 s
//   endless_chunk_line one connection without a session sending a chunked
//                      login body whose first chunk header (0) or trailer
//                      section (1) never ends, as fast as it is taken, 8 s
//                      (at most 1 GB)
//   tiny_chunks        16 signed-in clients sending relation bodies of 2 MiB
//                      in chunks of one byte, over and over for 10 s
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
// hung_webhook_receiver gives, for a process of its own, its resident and
// peak memory and its heap in use after the sales above what they were
// before, the sales answered 200, the events dropped unsent and the
// connections the receiver took.
// anonymous_login_bodies gives the signed-in client's creates and logins
// and the share of each answered 200; counted_buffers and
// strangers_hold_their_part the process's peak and held memory above what
// it was before, and the connections refused; endless_chunk_line the peak
// above before, the megabytes sent and the answer's status; tiny_chunks the
// bodies answered, the slowest, and the peak above before.
// logo_companies gives the process's peak and held resident memory above
// what it was before the PDFs, and one PDF's size; rising_rows_logo one
// PDF's size, the PDFs made in the 10 s and the ZIP archive's size;
// crafted_logo the same and the upload's status.
// Target: in every scenario p99 under 50 ms and no failed probe; the flood
// of made-up tokens adds less than 10 MB; the real payment link is paid
// every time; with the largest logo, each of its two memory growths under
// 200 MB; during holding_bodies a peak less than the body budget (256 MiB)
// plus 100 MB above the memory before; with the hung webhook receiver, the
// heap in use after the sales at most the webhooks' bound over all
// receivers (256 MiB) plus 16 MB (the open attempts' client buffers) above
// the same sales without one; under each anonymous_login_bodies
// attack at least 99 % of the signed-in creates and logins answered 200;
// counted_buffers' peak less than the body budget plus 100 MB above
// before; endless_chunk_line's peak under 10 MB above before;
// logo_companies held under 300 MB
// with either logo; a PDF with the rising rows under 200 KB; every crafted
// PNG but the cut one refused at upload, and a PDF with any of them under
// its file's weight bound (4 x the weight of its image data + 1 MiB); the
// cut JPEG stored, and a PDF with it under 2 x its file + 64 KiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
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
#include "auth/password.hpp"
#include "connect/webhook_delivery.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "net/fake_receiver.hpp"
#include "net/log_capture.hpp"
#include "net/loopback_listener.hpp"
#include "relations/relation.hpp"
#include "storage/api_keys.hpp"
#include "storage/companies.hpp"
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

// hung_webhook_receiver: integration sales, each finalised with an
// external_ref of 1 MiB, so that each makes an event of about that size for
// the company's webhook receiver. Each run is a process of its own (this
// program with kWebhookSalesFlag), so that its memory is the sales' alone:
// its own server, database and webhook sender, the sales sent to itself. Its
// receiver, here, accepts every connection and reads each request but never
// answers: every event stays under way until its attempts have timed out.
// Arguments: a receiver or none; the receiver URLs, each of a company of its
// own whose client sends its sales beside the others' (each URL its own lane
// of waiting events), the sales per URL; and whether the reference is
// written in quotation marks, which JSON escapes, so that each event is
// about 2 MiB (the most a 2 MiB request can make).
constexpr std::string_view kWebhookSalesFlag = "--webhook-sales";

// Accepts and reads, never answers; counts the connections taken.
class NeverAnsweringReceiver {
 public:
  NeverAnsweringReceiver() {
    const auto listener = brevano::testing::listen_on_loopback(SOMAXCONN);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~NeverAnsweringReceiver() {
    stop_ = true;
    thread_.join();
    for (const auto& socket : sockets_) ::close(socket.fd);
  }
  NeverAnsweringReceiver(const NeverAnsweringReceiver&) = delete;
  NeverAnsweringReceiver& operator=(const NeverAnsweringReceiver&) = delete;

  int port() const { return port_; }
  std::size_t connections() const { return connections_; }

 private:
  void serve() {
    sockets_.push_back({listener_, POLLIN, 0});
    std::vector<char> scratch(1 << 16);
    while (!stop_) {
      if (::poll(sockets_.data(), sockets_.size(), 50) <= 0) continue;
      for (std::size_t i = sockets_.size(); i-- > 0;) {
        if (sockets_[i].revents == 0) continue;
        if (i == 0) {
          const int fd = ::accept(listener_, nullptr, nullptr);
          if (fd >= 0) {
            sockets_.push_back({fd, POLLIN, 0});
            ++connections_;
          }
        } else if (::read(sockets_[i].fd, scratch.data(), scratch.size()) <= 0) {
          ::close(sockets_[i].fd);
          sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::vector<pollfd> sockets_;
  std::thread thread_;
};

void BM_HungWebhookReceiver(benchmark::State& state) {
  const bool receiver_on = state.range(0) != 0;
  for (auto _ : state) {
    std::optional<NeverAnsweringReceiver> receiver;
    if (receiver_on) receiver.emplace();
    const auto child =
        spawn_self({std::string(kWebhookSalesFlag), std::to_string(receiver ? receiver->port() : 0),
                    std::to_string(state.range(1)), std::to_string(state.range(2)),
                    std::to_string(state.range(3))});
    std::string out;
    char chunk[256];
    for (ssize_t n; (n = ::read(child.out, chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    double rss = 0, peak = 0, heap = 0, seconds = 0;
    std::size_t answered = 0, dropped = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %lf %zu %zu %lf", &rss, &peak, &heap, &answered, &dropped,
                    &seconds) != 6) {
      state.SkipWithError("the sales' process gave no figures");
      return;
    }
    state.counters["rss_growth_mb"] = rss;
    state.counters["peak_growth_mb"] = peak;
    state.counters["heap_growth_mb"] = heap;
    state.counters["sales_ok"] = static_cast<double>(answered);
    state.counters["dropped_unsent"] = static_cast<double>(dropped);
    state.counters["sending_s"] = seconds;
    state.counters["receiver_connections"] =
        receiver ? static_cast<double>(receiver->connections()) : 0;
  }
}
BENCHMARK(BM_HungWebhookReceiver)
    ->ArgNames({"receiver", "urls", "sales_per_url", "two_mib"})
    ->Args({0, 1, 150, 0})
    ->Args({1, 1, 150, 0})
    ->Args({0, 8, 40, 1})
    ->Args({1, 8, 40, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The process of hung_webhook_receiver; prints its memory's growth in MiB
// (resident, peak, heap in use), the sales answered 200, the events dropped
// unsent and the seconds the sales took.
int webhook_sales(int receiver_port, int urls, int sales_per_url, bool two_mib) {
  const auto heap_in_use = [] {
    const auto info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
  };
  std::string dir = (fs::temp_directory_path() / "brevano-hooks-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  auto pool = must(storage::Pool::open(dir + "/brevano.db"), "open the database");
  must(storage::run_migrations(*pool), "migrate");
  // Per receiver URL a company with its own API key and customer, whose
  // sales a client of its own sends at the same time as the others.
  const auto secret = auth::random_token();
  const auto key_hash = must(auth::hash_password(secret), "hash the key's secret");
  std::vector<std::string> authorizations;
  for (int url = 0; url < urls; ++url) {
    const auto company = url == 0 ? std::string("default") : fmt::format("hooks{}", url);
    must(storage::ensure_company(*pool, company, company), "add a company");
    const auto key_id = fmt::format("{:032x}", url + 1);
    must(storage::insert_api_key(*pool, key_id, company, "bench", key_hash, "qvd_0123",
                                 std::chrono::system_clock::now()),
         "add an API key");
    authorizations.push_back(fmt::format("Bearer qvd_{}_{}", key_id, secret));
    relations::Relation customer;
    customer.company_id = company;
    customer.id = "000001";
    customer.name = "Klant BV";
    must(storage::SqliteRelationRepository(*pool).insert(customer), "add a customer");
    if (receiver_port != 0) {
      must(storage::set_setting(*pool, company, "webhook_url",
                                fmt::format("http://127.0.0.1:{}/hook{}", receiver_port, url)),
           "set the receiver");
    }
  }
  must(storage::set_setting(*pool, "default", "webhook_secret", "hook-secret"), "set the secret");
  auto state = bench::app_state(pool);
  state->webhook_sender = std::make_shared<connect::WebhookSender>();
  const auto server = must(http::Server::start(api::api_router(state), {}, {}), "start the server");
  const brevano::testing::LogCapture log{std::string(connect::kWebhookLogTarget)};

  std::atomic<std::size_t> answered{0};
  const double rss_before = status_mib("VmRSS");
  const double heap_before = heap_in_use();
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int url = 0; url < urls; ++url) {
    clients.emplace_back([&, url] {
      constexpr std::size_t kReference = 1 << 20;
      RawConnection connection(server->port());
      connection.set_timeout(std::chrono::seconds(60));
      for (int sale = 0; sale < sales_per_url; ++sale) {
        // The reference as the request writes it: quotation marks as \" (2
        // bytes each, here and in the event), within the 2 MiB body limit.
        std::string reference = fmt::format("S{}-{}-", url, sale);
        if (two_mib) {
          while (reference.size() < 2 * kReference - 24'000) reference += "\\\"";
        } else {
          reference.resize(kReference, 'x');
        }
        const auto body =
            fmt::format(R"({{"external_ref":"{}","customer":{{"relation_id":"000001"}},)"
                        R"("lines":[{{"description":"Advies","unit_price":"85.50"}}]}})",
                        reference);
        const auto answer = connection.send(fmt::format(
                                "POST /api/v1/integration/sales HTTP/1.1\r\nHost: bench\r\n"
                                "Authorization: {}\r\nContent-Type: application/json\r\n"
                                "Content-Length: {}\r\n\r\n{}",
                                authorizations[static_cast<std::size_t>(url)], body.size(), body))
                                ? connection.read_response()
                                : std::nullopt;
        if (answer && answer->status == 200) ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto lines = log.lines();
  const auto dropped = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("dropped unsent") != std::string::npos;
  });
  std::printf("%f %f %f %zu %zu %f\n", status_mib("VmRSS") - rss_before,
              status_mib("VmHWM") - rss_before, heap_in_use() - heap_before, answered.load(),
              static_cast<std::size_t>(dropped), seconds);
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  // The events still under way would only be dropped on the way out.
  std::_Exit(0);
}

// ---- Strangers' bodies, counted buffers and endless chunk lines ----------
//
// A signed-in client beside each attack: creates a relation every 200 ms
// and logs in every second, each on a fresh connection allowed 10 s; how
// many of each were answered 200.
class SignedInClient {
 public:
  SignedInClient(const Setup& s)
      : creating_(repeat(s.port(), std::chrono::milliseconds(200),
                         s.request("POST", "/api/v1/relations?company_id=under-attack",
                                   R"({"name":"Klant onder vuur"})"),
                         creates_)),
        logging_in_(repeat(s.port(), std::chrono::seconds(1),
                           fmt::format("POST /api/v1/auth/login HTTP/1.1\r\nHost: bench\r\n"
                                       "Content-Type: application/json\r\nContent-Length: {}\r\n"
                                       "\r\n{}",
                                       kLogin.size(), kLogin),
                           logins_)) {}
  ~SignedInClient() { stop(); }

  void stop() {
    stop_ = true;
    for (auto* thread : {&creating_, &logging_in_}) {
      if (thread->joinable()) thread->join();
    }
  }
  // Counters "<name>_ok_pct" and "<name>_calls" for the creates and the
  // logins.
  void report(benchmark::State& state) const {
    for (const auto& [name, tally] : {std::pair{"create", &creates_}, {"login", &logins_}}) {
      const auto calls = tally->calls.load();
      state.counters[std::string(name) + "_calls"] = static_cast<double>(calls);
      state.counters[std::string(name) + "_ok_pct"] =
          calls ? 100.0 * static_cast<double>(tally->ok.load()) / static_cast<double>(calls) : 0;
    }
  }

 private:
  static constexpr std::string_view kLogin = R"({"username":"admin","password":"bench-password"})";
  struct Tally {
    std::atomic<std::size_t> calls{0};
    std::atomic<std::size_t> ok{0};
  };
  std::thread repeat(std::uint16_t port, Clock::duration every, std::string request, Tally& tally) {
    return std::thread([this, port, every, request = std::move(request), &tally] {
      for (auto next = Clock::now(); !stop_; next += every) {
        std::this_thread::sleep_until(next);
        RawConnection connection(port);
        connection.set_timeout(std::chrono::seconds(10));
        const bool sent = connection.connected() && connection.send(request);
        const auto answer = sent ? connection.read_response() : std::nullopt;
        ++tally.calls;
        if (answer && answer->status == 200) ++tally.ok;
        next = std::max(next, Clock::now() - every);
      }
    });
  }

  std::atomic<bool> stop_{false};
  Tally creates_;
  Tally logins_;
  std::thread creating_;
  std::thread logging_in_;
};

// `count` connections kept by one thread: each sends `opening` (as fast as
// the server takes it), then `trickle` bytes every 100 ms, and never ends
// its body; one that the server answers or closes is opened again at once.
class Attackers {
 public:
  Attackers(std::uint16_t port, std::size_t count, std::string opening, std::size_t trickle)
      : opening_(std::move(opening)),
        trickle_(trickle),
        thread_([this, port, count] { run(port, count); }) {}
  ~Attackers() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t reopened() const { return reopened_; }
  double sent_mb() const { return static_cast<double>(sent_) / 1e6; }

 private:
  struct Held {
    int fd = -1;
    std::size_t sent = 0;  // of the opening
  };

  static int open_one(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  void send_some(Held& held, std::string_view bytes) {
    const auto n = ::send(held.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) sent_ += static_cast<std::size_t>(n);
    if (n > 0 && held.sent < opening_.size()) held.sent += static_cast<std::size_t>(n);
  }

  void run(std::uint16_t port, std::size_t count) {
    std::vector<Held> held(count);
    for (auto& one : held) one.fd = open_one(port);
    const std::string drip(trickle_, ' ');
    std::vector<pollfd> watch(count);
    char sink[4096];
    auto next_drip = Clock::now() + std::chrono::milliseconds(100);
    while (!stop_) {
      for (std::size_t i = 0; i < count; ++i) {
        const bool opening = held[i].sent < opening_.size();
        watch[i] = {held[i].fd, static_cast<short>(POLLIN | (opening ? POLLOUT : 0)), 0};
      }
      ::poll(watch.data(), watch.size(), 20);
      for (std::size_t i = 0; i < count; ++i) {
        auto& one = held[i];
        const auto events = watch[i].revents;
        if (one.fd < 0 || (events & (POLLIN | POLLERR | POLLHUP))) {
          // Answered (refused) or closed: drop it and come again.
          if (one.fd >= 0) {
            while (::recv(one.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            ::close(one.fd);
          }
          one = {open_one(port), 0};
          ++reopened_;
          continue;
        }
        if (events & POLLOUT) {
          send_some(one, std::string_view(opening_).substr(one.sent, 256 * 1024));
        }
      }
      if (trickle_ > 0 && Clock::now() >= next_drip) {
        for (auto& one : held) {
          if (one.fd >= 0 && one.sent == opening_.size()) send_some(one, drip);
        }
        next_drip += std::chrono::milliseconds(100);
      }
    }
    for (auto& one : held) {
      if (one.fd >= 0) ::close(one.fd);
    }
  }

  const std::string opening_;
  const std::size_t trickle_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reopened_{0};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

std::string login_head(std::string_view framing) {
  return fmt::format(
      "POST /api/v1/auth/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
      "{}\r\n\r\n",
      framing);
}

// The process's resident memory in MiB once the connections of an earlier
// scenario have been let go and the allocator has handed back what it holds
// free (else memory freed meanwhile is reused unseen and a growth reads
// low), with the peak reset to it.
double resident_mib_now() {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mib("VmRSS");
}

// anonymous_login_bodies: 136 connections without a session, each sending
// the head of POST /api/v1/auth/login announcing a body of 2 MiB, then
// (head_only) nothing, (trickle) 51 bytes every 100 ms, or (stall) all but
// the last 100 bytes of the body; each reconnects when cut. Beside them the
// signed-in client and the health probe, for 30 s.
constexpr std::size_t kAnonymousAttackers = 136;
constexpr auto kAttack = std::chrono::seconds(30);

void BM_AnonymousLoginBodies(benchmark::State& state) {
  auto& s = setup();
  const auto how = state.range(0);
  ProbeResult result;
  for (auto _ : state) {
    auto opening = login_head(fmt::format("Content-Length: {}", http::kBodyLimit));
    if (how == 2) opening += std::string(http::kBodyLimit - 100, ' ');
    Attackers attackers(s.port(), kAnonymousAttackers, std::move(opening), how == 1 ? 51 : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SignedInClient client(s);
    result = probe_health(s.port(), kAttack);
    client.stop();
    attackers.stop();
    client.report(state);
    state.counters["reopened"] = static_cast<double>(attackers.reopened());
    state.counters["attacker_mb"] = attackers.sent_mb();
  }
  report(state, result);
}
BENCHMARK(BM_AnonymousLoginBodies)
    ->ArgName("head_only0_trickle1_stall2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// `count` connections, each sending `head` and `body` from one of 8
// threads and then holding, all at once; the process's peak and held
// resident memory above what it was before, and how many the server
// refused (answered or closed). The connections, still held.
std::vector<std::unique_ptr<RawConnection>> hold_bodies(benchmark::State& state, std::size_t count,
                                                        const std::string& head,
                                                        const std::string& body,
                                                        ProbeResult& result) {
  auto& s = setup();
  const double rss_before = resident_mib_now();
  std::vector<std::unique_ptr<RawConnection>> holders(count);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&] {
      for (std::size_t i; (i = next++) < count; ++finished) {
        auto connection = std::make_unique<RawConnection>(s.port());
        connection->set_timeout(std::chrono::seconds(30));
        if (connection->send(head)) connection->send(body);
        holders[i] = std::move(connection);
      }
    });
  }
  const auto start = Clock::now();
  result = probe_health(s.port(), std::chrono::minutes(5),
                        [&] { return finished == count && Clock::now() - start >= kScenario; });
  for (auto& sender : senders) sender.join();
  state.counters["peak_growth_mb"] = status_mib("VmHWM") - rss_before;
  state.counters["held_growth_mb"] = status_mib("VmRSS") - rss_before;
  // Refused ones have an answer or an end to read; held ones nothing.
  std::vector<pollfd> watch;
  for (const auto& connection : holders) watch.push_back({connection->descriptor(), POLLIN, 0});
  ::poll(watch.data(), watch.size(), 100);
  state.counters["refused"] = static_cast<double>(std::count_if(
      watch.begin(), watch.end(), [](const pollfd& one) { return one.revents != 0; }));
  return holders;
}

// counted_buffers: 4,000 signed-in connections, each announcing a body of
// 64 KiB to POST /api/v1/relations, sending 65,535 bytes of it and holding.
void BM_CountedBuffers(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    const auto head = fmt::format(
        "POST /api/v1/relations HTTP/1.1\r\nHost: bench\r\nx-session-id: {}\r\n"
        "Content-Type: application/json\r\nContent-Length: 65536\r\n\r\n",
        s.token);
    hold_bodies(state, 4'000, head, std::string(65'535, ' '), result);
  }
  report(state, result);
}
BENCHMARK(BM_CountedBuffers)->Iterations(1)->Unit(benchmark::kSecond);

// strangers_hold_their_part: 4,000 connections without a session, each
// announcing a login body of 16,384 bytes, sending all but its last byte
// and holding, while the signed-in client works for 10 s.
void BM_StrangersHoldTheirPart(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    ProbeResult sending;
    const auto held = hold_bodies(state, 4'000, login_head("Content-Length: 16384"),
                                  std::string(16'383, ' '), sending);
    SignedInClient client(s);
    result = probe_health(s.port(), std::chrono::seconds(10));
    client.stop();
    client.report(state);
  }
  report(state, result);
}
BENCHMARK(BM_StrangersHoldTheirPart)->Iterations(1)->Unit(benchmark::kSecond);

// endless_chunk_line: one connection without a session sending a chunked
// login body whose first chunk header "1;ext=" (trailer 0) or trailer
// section (trailer 1) never ends, as fast as the server takes it, for 8 s
// (at most 1 GB) or until the server ends it; the process's peak resident
// memory above what it was before, what was sent, and the answer's status
// (0: none).
constexpr std::size_t kEndlessAtMost = 1'000'000'000;

void BM_EndlessChunkLine(benchmark::State& state) {
  auto& s = setup();
  const bool trailer = state.range(0) == 1;
  ProbeResult result;
  for (auto _ : state) {
    const double rss_before = resident_mib_now();
    RawConnection connection(s.port());
    connection.set_timeout(std::chrono::seconds(1));
    connection.send(login_head("Transfer-Encoding: chunked") +
                    (trailer ? "1\r\n{\r\n0\r\n" : "1;ext="));
    const std::string endless =
        trailer ? [] {
          std::string lines;
          while (lines.size() < 256 * 1024) lines += "X-Trailer: " + std::string(88, 'a') + "\r\n";
          return lines;
        }()
                : std::string(256 * 1024, 'a');
    std::atomic<bool> done{false};
    std::size_t sent = 0;
    std::thread sender([&] {
      const auto end = Clock::now() + std::chrono::seconds(8);
      while (Clock::now() < end && sent < kEndlessAtMost && connection.send(endless)) {
        sent += endless.size();
        // Answered: what came is kept for read_response.
        if (connection.closed_within(std::chrono::milliseconds(1))) break;
      }
      done = true;
    });
    result = probe_health(s.port(), std::chrono::seconds(10), [&] { return done.load(); });
    sender.join();
    state.counters["peak_growth_mb"] = status_mib("VmHWM") - rss_before;
    state.counters["sent_mb"] = static_cast<double>(sent) / 1e6;
    const auto answer = connection.read_response();
    state.counters["status"] = answer ? answer->status : 0;
  }
  report(state, result);
}
BENCHMARK(BM_EndlessChunkLine)
    ->ArgName("trailer")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// tiny_chunks: 16 signed-in clients each sending POST /api/v1/relations
// with a body of 2 MiB in chunks of one byte (12 MB on the wire each), over
// and over for 10 s; bodies answered (400: blank JSON), the slowest, and
// the process's peak resident memory above what it was before.
void BM_TinyChunks(benchmark::State& state) {
  auto& s = setup();
  ProbeResult result;
  for (auto _ : state) {
    std::string chunks;
    chunks.reserve(http::kBodyLimit * 6 + 5);
    for (std::size_t i = 0; i < http::kBodyLimit; ++i) chunks += "1\r\n \r\n";
    chunks += "0\r\n\r\n";
    const auto request = fmt::format(
        "POST /api/v1/relations HTTP/1.1\r\nHost: bench\r\nx-session-id: {}\r\n"
        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n{}",
        s.token, chunks);
    const double rss_before = resident_mib_now();
    std::mutex mutex;
    std::vector<double> seconds;
    Load senders(16, s.port(), [&](RawConnection& connection) {
      const auto start = Clock::now();
      const auto answer = connection.send(request) ? connection.read_response() : std::nullopt;
      if (!answer || answer->status != 400) return false;
      std::lock_guard lock(mutex);
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      return true;
    });
    result = probe_health(s.port(), std::chrono::seconds(10));
    senders.stop();
    state.counters["bodies"] = static_cast<double>(seconds.size());
    state.counters["slowest_s"] =
        seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
    state.counters["peak_growth_mb"] = status_mib("VmHWM") - rss_before;
  }
  report(state, result);
}
BENCHMARK(BM_TinyChunks)->Iterations(1)->Unit(benchmark::kSecond);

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
  if (argc == 6 && argv[1] == kWebhookSalesFlag) {
    return webhook_sales(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                         std::atoi(argv[5]) != 0);
  }

  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_setup.reset();
  return 0;
}
