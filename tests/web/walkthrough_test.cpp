// docs/walkthrough.md, run as its reader runs it: the document's sh blocks,
// in order, as one bash script against the real program and a local SMTP
// server. Every step of the script checks its own answer, so a change of
// the API that the walk-through does not follow fails here. The answers the
// document shows (its ```json answer blocks) are compared with those the
// server gave, by their keys and the form of their values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.hpp"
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

// One sh block of the document with the answers it shows after it.
struct Step {
  std::string script;
  std::vector<std::string> answers;
};

// The document's ```sh blocks in order, each with the ```json answer blocks
// that follow it before the next sh block. Other fenced blocks are passed
// over; an answer before any sh block is kept in a step without script, so
// that it fails the comparison.
std::vector<Step> walkthrough_steps(const std::string& markdown) {
  std::istringstream in(markdown);
  std::vector<Step> steps;
  std::string line;
  std::string* into = nullptr;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      if (!line.starts_with("```")) continue;
      inside = true;
      into = nullptr;
      if (line == "```sh") {
        steps.emplace_back();
        into = &steps.back().script;
      } else if (line == "```json answer") {
        if (steps.empty()) steps.emplace_back();
        into = &steps.back().answers.emplace_back();
      }
    } else if (line == "```") {
      inside = false;
    } else if (into != nullptr) {
      *into += line + '\n';
    }
  }
  return steps;
}

// The script the test runs: a curl that keeps each answer it prints, as
// the file <answers>/<step>/<n>, then each block after the number of its
// step. A reader's shell runs the same blocks with the real curl.
std::string walkthrough_script(const std::vector<Step>& steps) {
  std::string script = R"sh(set -euo pipefail
curl() {
  local dir="$WALKTHROUGH_ANSWERS/$WALKTHROUGH_STEP"
  mkdir -p "$dir"
  local n
  n=$(find "$dir" -type f | wc -l)
  command curl "$@" | tee "$dir/$((n + 1))"
}
)sh";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    script += "WALKTHROUGH_STEP=" + std::to_string(i) + "\n" + steps[i].script + "\n";
  }
  return script;
}

// The answers a step's commands printed, in order; empty ones (a download
// written to a file) are not answers.
std::vector<std::string> printed_answers(const fs::path& folder) {
  std::vector<std::string> answers;
  for (int n = 1; fs::exists(folder / std::to_string(n)); ++n) {
    auto text = read_file(folder / std::to_string(n));
    if (!text.empty()) answers.push_back(std::move(text));
  }
  return answers;
}

// What a shown text and the real one must share: its kind where it is an
// id, a date, a time or a decimal, else the text itself with any run of
// digits standing for any other ("ART-00001", "2025-0001").
std::string text_form(const std::string& text) {
  static const std::regex hex32("[0-9a-f]{32}");
  static const std::regex hex64("[0-9a-f]{64}");
  static const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}.*");
  static const std::regex decimal("-?[0-9]+(\\.([0-9]+))?");
  static const std::regex digits("[0-9]+");
  std::smatch match;
  if (std::regex_match(text, hex32)) return "a 32-hex id";
  if (std::regex_match(text, hex64)) return "a 64-hex token";
  if (std::regex_match(text, date)) return "a date";
  if (std::regex_match(text, time)) return "a time";
  if (std::regex_match(text, match, decimal)) {
    return "a decimal with " + std::to_string(match[2].length()) + " decimals";
  }
  return "the text \"" + std::regex_replace(text, digits, "#") + "\"";
}

std::string type_name(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::Null:
      return "null";
    case json::Value::Type::Bool:
      return *value.as_bool() ? "true" : "false";
    case json::Value::Type::Number:
      return "a number";
    case json::Value::Type::String:
      return text_form(*value.as_string());
    case json::Value::Type::Array:
      return "an array of " + std::to_string(value.as_array()->size());
    case json::Value::Type::Object:
      return "an object";
  }
  return "?";
}

std::string key_list(const json::Value::Object& members) {
  std::string keys;
  for (const auto& [key, value] : members) keys += (keys.empty() ? "" : ",") + key;
  return keys;
}

// Appends where `real` differs from `shown`: the same keys in every object,
// arrays of the same length, and each value of the same form.
void compare_forms(const json::Value& shown, const json::Value& real, const std::string& where,
                   std::vector<std::string>& faults) {
  if (type_name(shown) != type_name(real)) {
    faults.push_back(where + ": shown " + type_name(shown) + ", answered " + type_name(real));
    return;
  }
  if (const auto* members = shown.as_object()) {
    if (key_list(*members) != key_list(*real.as_object())) {
      faults.push_back(where + ": shown keys " + key_list(*members) + ", answered " +
                       key_list(*real.as_object()));
      return;
    }
    for (const auto& [key, value] : *members) {
      compare_forms(value, *real.find(key), where + "." + key, faults);
    }
  } else if (const auto* items = shown.as_array()) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      compare_forms((*items)[i], (*real.as_array())[i], where + "[" + std::to_string(i) + "]",
                    faults);
    }
  }
}

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

TEST(WalkthroughTest, ShownAnswersCompareByKeysAndTheFormOfValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"5f0c2a9e1b7d4c3f8a6e0d2b9c1f7a35", "a 32-hex id"},
      {"2025-03-20", "a date"},
      {"2025-03-20T10:15:00Z", "a time"},
      {"344.85", "a decimal with 2 decimals"},
      {"-0.5", "a decimal with 1 decimals"},
      {"000001", "a decimal with 0 decimals"},
      {"ART-00001", "the text \"ART-#\""},
      {"created", "the text \"created\""},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(text_form(text), form) << text;

  const auto shown = json::parse(R"({"id":"000001","lines":[{"net":"10.00"}],"ok":true})");
  const auto same = json::parse(R"({"id":"000042","lines":[{"net":"344.85"}],"ok":true})");
  const auto other = json::parse(R"({"id":"000001","lines":[{"net":"10.0"},{}],"ok":false})");
  ASSERT_TRUE(shown && same && other);
  std::vector<std::string> faults;
  compare_forms(*shown, *same, "", faults);
  EXPECT_TRUE(faults.empty()) << faults.front();
  compare_forms(*shown, *other, "", faults);
  EXPECT_EQ(faults, (std::vector<std::string>{".lines: shown an array of 1, answered an array of 2",
                                              ".ok: shown true, answered false"}));
}

TEST(WalkthroughTest, RunsAgainstTheRealServer) {
  // The tools the reader is told to use; scripts/install-deps installs them.
  for (const char* tool : {"curl", "jq", "bash"}) {
    ASSERT_TRUE(brevano::testing::run_shell(std::string("command -v ") + tool + " >/dev/null").ok)
        << tool << " is missing: run scripts/install-deps";
  }
  const auto steps =
      walkthrough_steps(read_file(brevano::testing::source_dir() / "docs" / "walkthrough.md"));
  const auto script = walkthrough_script(steps);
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

  std::ofstream(folder / "walkthrough.sh") << script;
  const auto ran = brevano::testing::run_shell(
      "cd " + quoted(folder.string()) + " && BASE=http://127.0.0.1:" + std::to_string(port) +
      " ADMIN_PASSWORD=" + quoted(password) +
      " SMTP_HOST=127.0.0.1 SMTP_PORT=" + std::to_string(smtp.port()) + " WALKTHROUGH_ANSWERS=" +
      quoted((folder / "answers").string()) + " bash -x walkthrough.sh 2>&1");
  ASSERT_TRUE(ran.ok) << ran.output << "\n--- server log:\n" << program.out() << program.err();

  // Every answer a step printed is shown after it, in the form the server
  // gives it.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto printed = printed_answers(folder / "answers" / std::to_string(i));
    const std::string step = "step " + std::to_string(i) + ":\n" + steps[i].script;
    ASSERT_EQ(steps[i].answers.size(), printed.size()) << step;
    for (std::size_t n = 0; n < printed.size(); ++n) {
      const auto shown = json::parse(steps[i].answers[n]);
      const auto real = json::parse(printed[n]);
      ASSERT_TRUE(shown) << step << "shown answer " << n + 1 << " is no JSON";
      ASSERT_TRUE(real) << step << "answer " << n + 1 << " is no JSON: " << printed[n];
      std::vector<std::string> faults;
      compare_forms(*shown, *real, "answer " + std::to_string(n + 1), faults);
      for (const auto& fault : faults) ADD_FAILURE() << step << fault << "\n" << printed[n];
    }
  }

  // The invoice reached the customer with its PDF.
  const auto received = smtp.messages();
  ASSERT_EQ(received.size(), 1u);
  auto mail = brevano::testing::SmtpTestServer::inspect(received[0].file);
  EXPECT_EQ(mail["to_address"], "administratie@korenschoof.example");
  EXPECT_EQ(mail["attachment_1_type"], "application/pdf");
}

}  // namespace
}  // namespace brevano::web
