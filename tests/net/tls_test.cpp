// TLS peers are verified: a fake HTTPS server on 127.0.0.1 with a fresh
// self-signed certificate is refused unless that certificate is trusted,
// and refused for a name it does not carry even when trusted.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "net/http_client.hpp"

namespace brevano::net {
namespace {

namespace fs = std::filesystem;

// A directory that lives as long as the object, so the keys and certificates of a test go away
// with it, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // of its own.
    std::string pattern = (fs::temp_directory_path() / "brevano-tls-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all does not report failure by throwing, which would end the
    // program from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A self-signed certificate and key for the given subjectAltName.
bool make_certificate(const fs::path& dir, const std::string& name, const std::string& san) {
  // The line runs through the shell: the paths are in single quotes and san is not, so san must
  // hold no spaces or shell characters. -nodes leaves the key without a passphrase, so the server
  // can load it unattended.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test" +
                              std::string(" -addext subjectAltName=") + san + " -keyout '" +
                              (dir / (name + ".key")).string() + "' -out '" +
                              (dir / (name + ".pem")).string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key)
      : server_(cert.string().c_str(), key.string().c_str()) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so url() is valid once the constructor returns.
    // The wait matters for the destructor too: httplib's stop() does nothing on a server that is
    // not running yet, and join() would then never return.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TlsServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HttpClientTls, PeersAreVerified) {
  TempDir dir;
  ASSERT_TRUE(make_certificate(dir.path(), "right", "IP:127.0.0.1"));
  ASSERT_TRUE(make_certificate(dir.path(), "wrong", "DNS:elsewhere.test"));

  struct Case {
    std::string name;
    std::string served;
    std::optional<fs::path> trusted;
    bool accepted;
  };
  // Each refusal differs from the accepted case in one respect. The second serves the same
  // certificate but leaves ca_file unset; the third trusts what it is served, but that names
  // elsewhere.test while the URL asks for 127.0.0.1.
  const std::vector<Case> cases = {
      {"trusted and matching", "right", dir.path() / "right.pem", true},
      {"unknown issuer", "right", std::nullopt, false},
      {"trusted but for another name", "wrong", dir.path() / "wrong.pem", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(dir.path() / (c.served + ".pem"), dir.path() / (c.served + ".key"));
    ClientOptions options;
    options.ca_file = c.trusted;
    auto client = HttpClient::make(options);
    ASSERT_TRUE(client);
    HttpRequest request;
    request.url = server.url();
    const auto response = client->send(request);
    if (c.accepted) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "secure");
    } else {
      // The kind is checked as well, so a refused connection or a timeout cannot pass for a failed
      // verification.
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, HttpErrorKind::Tls) << response.error().message;
    }
  }
}

}  // namespace
}  // namespace brevano::net
