/*
 * Runs the built web program as a child process and talks to it over loopback. The constructor
 * forks and sends the child's output to log files in a given folder; wait_listening polls those
 * logs, the port and the child's state until it serves or ends. The exit status is kept once the
 * child has been reaped, and the waiting and stopping methods all consult it first. The destructor
 * stops a child that still runs.
 */
#include "web/program.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace brevano::web::testing {

namespace fs = std::filesystem;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick an unused port at bind, which getsockname then reads back.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each line in extra_headers must end with its own CRLF, because the blank line that closes the
// head is added straight after it. No answer comes back when connecting fails or the reply has no
// complete head.
std::optional<HttpAnswer> http_exchange(std::uint16_t port, const std::string& method,
                                        const std::string& target, const std::string& body,
                                        const std::string& extra_headers) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n" + extra_headers + "\r\n" + body;
  std::size_t sent = 0;
  while (sent < request.size()) {
    // A send may take just part of the request, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error return instead of a SIGPIPE that would end the test
    // process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[4096];
  // Reads until the server closes, which the Connection: close header asks for; Content-Length in
  // the answer is not consulted.
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto end = raw.find("\r\n\r\n");
  // Twelve characters are the least that hold a status: in "HTTP/1.1 200" the code starts at
  // offset 9 and is three long.
  if (raw.size() < 12 || end == std::string::npos) return std::nullopt;
  HttpAnswer answer;
  answer.status = std::stoi(raw.substr(9, 3));
  answer.head = raw.substr(0, end);
  answer.body = raw.substr(end + 4);
  return answer;
}

Program::Program(const fs::path& folder, std::map<std::string, std::string> env)
    : out_file_(folder / "stdout.log"), err_file_(folder / "stderr.log") {
  fs::create_directories(folder);
  // A log left by an earlier run in this folder must not look like this one.
  fs::remove(out_file_);
  fs::remove(err_file_);
  std::vector<std::string> entries;
  // The child gets these variables alone and inherits none from the test process.
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int out = ::open(out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The logs are opened before chdir, so a relative folder still resolves from the directory the
    // test runs in. A failed child leaves through _exit, which skips the exit handlers and stdio
    // buffers copied from the test process.
    if (out < 0 || err < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(BREVANO_BINARY), nullptr};
    ::execve(BREVANO_BINARY, argv, envp.data());
    ::_exit(127);
  }
}

Program::~Program() {
  stop();
}

// Either the log line or any HTTP answer, whatever its status, counts as listening. Without a port
// only the log can tell. A child that ends first gives false at once rather than after the 60
// seconds.
bool Program::wait_listening(std::optional<std::uint16_t> port) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (out().find("Brevano luistert op") != std::string::npos) return true;
    if (port && http_exchange(*port, "HEAD", "/")) return true;
    int status = 0;
    // A child can be reaped only once, so its status is stored here for wait_exit and stop. An end
    // by signal is recorded as -1.
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (status_) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

int Program::wait_exit() {
  if (!status_ && pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return *status_;
}

void Program::stop() {
  // Once the child is reaped its pid may belong to another process, so no signal is sent after a
  // status is known.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGTERM);
    wait_exit();
  }
}

std::string Program::out() const {
  return read_file(out_file_);
}
std::string Program::err() const {
  return read_file(err_file_);
}

}  // namespace brevano::web::testing
