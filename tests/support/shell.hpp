// Runs a shell command for a test that checks its work with an outside tool
// (unzip, zipinfo, pdftotext): the command's standard output, and whether it
// exited with 0. The command redirects its standard error as it needs.
#pragma once

#include <stdio.h>

#include <string>

namespace brevano::testing {

struct ShellResult {
  bool ok = false;
  std::string output;
};

inline ShellResult run_shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.ok = ::pclose(pipe) == 0;
  return result;
}

}  // namespace brevano::testing
