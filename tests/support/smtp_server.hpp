// A real SMTP server for tests: tests/support/smtp_server.py (aiosmtpd, run
// with Debian's /usr/bin/python3, which has the module) on 127.0.0.1 at a
// free port, started by the constructor and stopped by the destructor. Each
// accepted message lands in a temporary folder; read them with messages(),
// and read one the way a mail client would with inspect() (Python's email
// package through tests/support/smtp_check_message.py).
//
//   SmtpTestServer server({.starttls = true});
//   ASSERT_TRUE(server.ready()) << server.failure();
//   ... send to 127.0.0.1:server.port(), trusting server.ca_file() ...
//   auto received = server.messages();
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "support/paths.hpp"

namespace brevano::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "brevano-smtp") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Standard output of a shell command (standard error dropped).
inline std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
      output.append(buffer.data(), n);
    }
    ::pclose(pipe);
  }
  return output;
}

inline std::string quoted_path(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

struct ReceivedMessage {
  std::filesystem::path file;  // the message as received
  json::Value envelope;        // mail_from, rcpt_tos, ehlo, tls, mechanism, login
  std::string raw;
};

struct SmtpServerOptions {
  // Offer STARTTLS with a fresh self-signed certificate for 127.0.0.1.
  bool starttls = false;
  // "name:password": offer AUTH PLAIN, LOGIN (and a failing CRAM-MD5).
  std::optional<std::string> user = {};
  // Offer AUTH LOGIN without PLAIN.
  bool only_login = false;
  // Refuse mail before authentication.
  bool require_auth = false;
};

class SmtpTestServer {
 public:
  explicit SmtpTestServer(SmtpServerOptions options = {}) { start(options); }
  ~SmtpTestServer() { stop(); }
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  bool ready() const { return port_ != 0; }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  // The certificate to trust for STARTTLS.
  std::filesystem::path ca_file() const { return folder_.path() / "cert.pem"; }

  // Every accepted message, in the order received.
  std::vector<ReceivedMessage> messages() const {
    std::vector<std::filesystem::path> metas;
    for (const auto& entry : std::filesystem::directory_iterator(inbox())) {
      if (entry.path().extension() == ".json") metas.push_back(entry.path());
    }
    std::sort(metas.begin(), metas.end());
    std::vector<ReceivedMessage> out;
    for (const auto& meta : metas) {
      ReceivedMessage message;
      message.file = std::filesystem::path(meta).replace_extension(".eml");
      message.envelope = json::parse(read_file(meta)).value_or(json::Value{});
      message.raw = read_file(message.file);
      out.push_back(std::move(message));
    }
    return out;
  }

  // The report of smtp_check_message.py on a received message (keys listed
  // there); attachments are written into `extract` when given.
  static std::map<std::string, std::string> inspect(
      const std::filesystem::path& file,
      const std::optional<std::filesystem::path>& extract = std::nullopt) {
    const auto script = source_dir() / "tests" / "support" / "smtp_check_message.py";
    std::string command = "/usr/bin/python3 " + quoted_path(script) + " " + quoted_path(file);
    if (extract) command += " " + quoted_path(*extract);
    const auto parsed = json::parse(command_output(command));
    std::map<std::string, std::string> report;
    if (!parsed || !parsed->as_object()) return report;
    for (const auto& [key, value] : *parsed->as_object()) {
      if (const auto* text = value.as_string()) report[key] = *text;
    }
    return report;
  }

 private:
  std::filesystem::path inbox() const { return folder_.path() / "inbox"; }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void start(const SmtpServerOptions& options) {
    std::filesystem::create_directories(inbox());
    const auto script = source_dir() / "tests" / "support" / "smtp_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script.string(), "--dir",
                                     inbox().string()};
    if (options.starttls) {
      const auto key = folder_.path() / "key.pem";
      const std::string command =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
          quoted_path(key) + " -out " + quoted_path(ca_file()) + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) {
        failure_ = "openssl could not make a certificate";
        return;
      }
      args.insert(args.end(), {"--cert", ca_file().string(), "--key", key.string()});
    }
    if (options.user) args.insert(args.end(), {"--user", *options.user});
    if (options.only_login) args.push_back("--only-login");
    if (options.require_auth) args.push_back("--require-auth");

    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      failure_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    if (spawned != 0) {
      pid_ = -1;
      ::close(from_child[0]);
      failure_ = "could not start /usr/bin/python3";
      return;
    }
    // The first line is "PORT <n>"; end of file means the script died
    // (its error went to our standard error).
    std::string line;
    char c = 0;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from_child[0]);
    if (line.rfind("PORT ", 0) != 0) {
      failure_ = "the SMTP server did not start: " + line;
      return;
    }
    port_ = std::atoi(line.c_str() + 5);
  }

  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  TempFolder folder_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string failure_;
};

}  // namespace brevano::testing
