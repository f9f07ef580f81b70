// Cold start of the real program to its first answered request, against a
// database that an earlier start has already migrated and seeded (the usual
// restart). Target: under 300 ms.
//
// The program is found beside this benchmark in the build tree
// (<build>/bench/startup_bench → <build>/src/web/brevano).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/closed_port.hpp"

namespace {

namespace fs = std::filesystem;

fs::path program_path() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "web" / "brevano";
}

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port() {
  return brevano::testing::closed_loopback_port();
}

// True once a HEAD / on the port gets a status line back.
bool answers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    char buffer[64];
    answered = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
               ::recv(fd, buffer, sizeof buffer, 0) >= 12;
  }
  ::close(fd);
  return answered;
}

class Start {
 public:
  Start(const fs::path& folder, std::uint16_t port) {
    entries_ = {"DATABASE_URL=sqlite:" + (folder / "data" / "brevano.db").string(),
                "BREVANO_PORT=" + std::to_string(port),
                "BREVANO_STATIC=" + (folder / "static").string(),
                "VANTOR_MANIFEST_DIR=" + (folder / "manifests").string(),
                "BREVANO_ADMIN_PASSWORD=bench-password",
                "BREVANO_LOG=warn",
                "NO_COLOR=1"};
  }
  pid_t spawn() {
    std::vector<char*> envp;
    for (auto& entry : entries_) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string path = program_path().string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

 private:
  std::vector<std::string> entries_;
};

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Polls until the first answer; false when the program ended instead.
bool wait_first_answer(pid_t pid, std::uint16_t port) {
  while (!answers(port)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void BM_ColdStartToFirstAnswer(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("brevano-startup-bench-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "static");
  std::ofstream(folder / "static" / "index.html") << "bench";
  const std::uint16_t port = free_port();
  Start start(folder, port);

  // The first start creates, migrates and seeds the database.
  const pid_t first = start.spawn();
  if (!wait_first_answer(first, port)) {
    state.SkipWithError("the program did not start");
    return;
  }
  stop(first);

  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = start.spawn();
    const bool ok = wait_first_answer(pid, port);
    const auto end = std::chrono::steady_clock::now();
    stop(pid);
    if (!ok) {
      state.SkipWithError("the program ended before answering");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_ColdStartToFirstAnswer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
