// The start-up sequence: environment, logging, database (folder, pool,
// migrations, seeds, first administrator), secret key, application state,
// router with the static-file fallback, discovery manifest, bind, serve.
//
// A step the system cannot do without ends the start with a fixed message
// and the underlying error's description; run() writes them to standard
// error as "<message>: <description>" and answers exit status 101.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "storage/db.hpp"
#include "web/config.hpp"

namespace brevano::web {

inline constexpr std::string_view kAppName = "brevano";
inline constexpr std::string_view kAppVersion = "0.3.0";
inline constexpr int kFatalExitStatus = 101;

struct StartupFailure {
  std::string message;      // the fixed text, e.g. "kon database niet openen"
  std::string description;  // what went wrong underneath
};

template <class T>
using StartupResult = std::expected<T, StartupFailure>;

// Where the database lives, read from DATABASE_URL by the storage layer's
// own reading of the URL ("sqlite:" and "sqlite://" alike, the path's
// percent escapes decoded, the parameters after "?").
struct DatabaseLocation {
  std::string url;
  std::optional<std::string> path;  // nullopt when the URL cannot be read
  storage::OpenParameters parameters;
  // The path is ":memory:": no folder of its own.
  bool in_memory = false;
  // The folder of the database file: also the folder of "secret.key" and of
  // the generated administrator password. "." for an in-memory database, a
  // bare file name and an unreadable URL.
  std::filesystem::path folder;
};
DatabaseLocation locate_database(std::string_view url);

// The database opened, migrated and seeded, the first
// administrator created (unless single-user mode is on).
struct PreparedDatabase {
  std::shared_ptr<storage::Pool> pool;
  DatabaseLocation location;
  bool single_user = false;
};
StartupResult<PreparedDatabase> prepare_database(const Environment& env, spdlog::logger& log);

// The whole program: starts from `env` and serves until the process ends.
// Returns the exit status (101 after a fatal failure, reported on stderr).
int run(const Environment& env);
// run() with the process environment.
int run_program();

}  // namespace brevano::web
