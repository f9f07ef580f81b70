// docs/walkthrough.md, run as its reader runs it: the document's sh blocks,
// in order, as one bash script against the real program and a local SMTP
// server. Every step of the script checks its own answer, so a change of
// the API that the walk-through does not follow fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/paths.hpp"
#include "support/shell.hpp"
#include "support/smtp_server.hpp"
#include "web/program.hpp"

namespace brevano::web {
namespace {

namespace fs = std::filesystem;
using testing::free_port;
using testing::Program;
using testing::read_file;

// The lines of every block fenced as ```sh, in the document's order.
std::string sh_blocks(const std::string& markdown) {
  std::istringstream in(markdown);
  std::string script;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```sh") {
      inside = true;
    } else if (inside && line == "```") {
      inside = false;
      script += '\n';
    } else if (inside) {
      script += line + '\n';
    }
  }
  return script;
}

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

TEST(WalkthroughTest, RunsAgainstTheRealServer) {
  // The tools the reader is told to use; scripts/install-deps installs them.
  for (const char* tool : {"curl", "jq", "bash"}) {
    ASSERT_TRUE(brevano::testing::run_shell(std::string("command -v ") + tool + " >/dev/null").ok)
        << tool << " is missing: run scripts/install-deps";
  }
  const auto script =
      sh_blocks(read_file(brevano::testing::source_dir() / "docs" / "walkthrough.md"));
  ASSERT_NE(script.find("/api/v1/auth/login"), std::string::npos) << script;

  brevano::testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.ready()) << smtp.failure();

  const brevano::testing::TempFolder temp("brevano-walkthrough");
  const fs::path& folder = temp.path();
  fs::create_directories(folder / "static");
  const auto port = free_port();
  const std::string password = "walk-through-pw";
  Program program(folder, {{"BREVANO_PORT", std::to_string(port)},
                           {"BREVANO_STATIC", (folder / "static").string()},
                           {"BREVANO_ADMIN_PASSWORD", password},
                           {"VANTOR_MANIFEST_DIR", (folder / "manifests").string()},
                           {"NO_COLOR", "1"}});
  ASSERT_TRUE(program.wait_listening()) << program.out() << program.err();

  std::ofstream(folder / "walkthrough.sh") << "set -euo pipefail\n" << script;
  const auto ran = brevano::testing::run_shell(
      "cd " + quoted(folder.string()) + " && BASE=http://127.0.0.1:" + std::to_string(port) +
      " ADMIN_PASSWORD=" + quoted(password) + " SMTP_HOST=127.0.0.1 SMTP_PORT=" +
      std::to_string(smtp.port()) + " bash -x walkthrough.sh 2>&1");
  EXPECT_TRUE(ran.ok) << ran.output << "\n--- server log:\n" << program.out() << program.err();

  // The invoice reached the customer with its PDF.
  const auto received = smtp.messages();
  ASSERT_EQ(received.size(), 1u);
  auto mail = brevano::testing::SmtpTestServer::inspect(received[0].file);
  EXPECT_EQ(mail["to_address"], "administratie@korenschoof.example");
  EXPECT_EQ(mail["attachment_1_type"], "application/pdf");
}

}  // namespace
}  // namespace brevano::web
