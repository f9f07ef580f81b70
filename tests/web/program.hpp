// Test helpers for running the real program: a child process with its own
// environment and working folder, its output captured in files, and a raw
// HTTP/1.1 exchange over a TCP socket to 127.0.0.1 (raw, so request targets
// reach the server exactly as written).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace brevano::web::testing {

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

std::string read_file(const std::filesystem::path& file);

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};
// One request on a fresh connection ("Connection: close"); nullopt when the
// connection fails.
std::optional<HttpAnswer> http_exchange(std::uint16_t port, const std::string& method,
                                        const std::string& target, const std::string& body = "",
                                        const std::string& extra_headers = "");

// The program started in `folder` with exactly `env` as its environment.
class Program {
 public:
  Program(const std::filesystem::path& folder, std::map<std::string, std::string> env);
  ~Program();  // stops the process when it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits until the log reports listening (true) or the process has ended
  // (false). Gives up after a generous bound so a broken start cannot hang.
  // With a port, a first answer on it counts too (for starts whose log
  // filter hides the line).
  bool wait_listening(std::optional<std::uint16_t> port = std::nullopt);
  // Waits for the process to end; its exit status (-1 when killed).
  int wait_exit();
  void stop();

  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path out_file_;
  std::filesystem::path err_file_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace brevano::web::testing
