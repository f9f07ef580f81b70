// The webhook signature as a receiver would check it: openssl's own
// HMAC-SHA256 over the received body, so the check does not share our code.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace brevano::testing {

// The hex HMAC-SHA256 that openssl computes over `body` with `secret`, or
// "openssl said: …" when it printed no digest.
inline std::string openssl_hmac(const std::string& body, const std::string& secret) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("brevano-webhook-body-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::hash<std::string>{}(body)));
  std::ofstream(path, std::ios::binary) << body;
  const std::string command =
      "openssl dgst -sha256 -hmac '" + secret + "' '" + path.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (const auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
      output.append(buffer.data(), read);
    }
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  const auto at = output.rfind("= ");
  if (at == std::string::npos) return "openssl said: " + output;
  auto digest = output.substr(at + 2);
  while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
  return digest;
}

}  // namespace brevano::testing
