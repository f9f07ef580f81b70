#include "web/startup.hpp"

#include <cstdio>
#include <iostream>

#include <spdlog/spdlog.h>

#include "api/scheduler/scheduler.hpp"
#include "auth/secret.hpp"
#include "connect/manifest.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "storage/companies.hpp"
#include "storage/database_url.hpp"
#include "storage/dunning_seed.hpp"
#include "storage/migrations.hpp"
#include "web/app.hpp"
#include "web/first_admin.hpp"
#include "web/logging.hpp"
#include "web/settings_registry.hpp"

namespace brevano::web {

namespace {

namespace fs = std::filesystem;

StartupFailure failure(std::string_view message, const core::DomainError& error) {
  return {std::string(message), error.display()};
}

// The manifest is written before the bind, so it exists even when
// the bind then fails; a failure is a warning only.
void write_discovery_manifest(std::uint16_t port, spdlog::logger& log) {
  const connect::AppManifest manifest{
      .app = std::string(kAppName),
      .app_version = std::string(kAppVersion),
      // Always the loopback address: local programs reach us there whatever
      // address we listen on.
      .base_url = "http://127.0.0.1:" + std::to_string(port),
      .contract = {{1, 0}, {1, 0}},
      .capabilities = {},
  };
  if (auto written = connect::write_manifest_file(manifest); !written) {
    log.warn("Kon vantor discovery-manifest niet schrijven: {}", written.error().text());
  }
}

StartupResult<void> start_and_serve(const Environment& env) {
  // Logging first, so that every later line goes through the filter.
  const bool colours = colours_wanted(env("NO_COLOR"));
  const auto filter_text = env("BREVANO_LOG");
  const auto filter = filter_text ? LogFilter::parse(*filter_text).value_or(LogFilter::fallback())
                                  : LogFilter::fallback();
  install_logging(filter, colours);
  const auto log = logger(std::string(kAppName));
  // The banner with the version.
  log->info("Brevano {} start", kAppVersion);

  // The database opened and migrated, its fixed rows seeded, and the first
  // administrator made.
  auto database = prepare_database(env, *log);
  if (!database) return std::unexpected(database.error());

  // The key for stored secrets, kept beside the database.
  const auto secret = env("BREVANO_SECRET");
  auto key = auth::load_secret_key(database->location.folder / "secret.key",
                                   secret ? std::optional<std::string_view>(*secret) : std::nullopt,
                                   std::cerr);
  if (!key) return std::unexpected(failure("kon secret.key niet laden", key.error()));

  // The shared state and the API router; files under the static folder
  // answer whatever the router does not know.
  const fs::path static_dir = env_or(env, "BREVANO_STATIC", kDefaultStaticDir);
  auto app = build_application(env, database->pool, *key, database->single_user);
  if (auto valid = app.router.validate(); !valid) {
    return std::unexpected(failure("serverfout", valid.error()));
  }
  // The scheduler runs in every mode and starts before the server listens.
  api::spawn_scheduler(app.state);
  const http::StaticFiles static_files(static_dir);
  http::Handler fallback = [static_files](const http::Request& request) {
    return static_files.serve(request);
  };

  // The port and the address to listen on.
  const std::uint16_t port = env_u16(env, "BREVANO_PORT", kDefaultPort);
  const auto bind_text = env("BREVANO_BIND");
  const auto address = parse_bind_address(bind_text.value_or(std::string(kDefaultBind)));
  if (!address) {
    return std::unexpected(StartupFailure{"BREVANO_BIND moet een geldig IP-adres zijn",
                                          "invalid IP address syntax: " + *bind_text});
  }

  // The discovery manifest, so local programs can find this server.
  write_discovery_manifest(port, *log);

  // Bind, with as many descriptors as the system grants: the
  // connection deadlines, not a low default limit, bound the connections.
  http::raise_descriptor_limit();
  auto server = http::Server::start(std::move(app.router), std::move(fallback),
                                    http::ServerOptions{.address = address->text, .port = port});
  if (!server) return std::unexpected(failure("kon adres niet binden", server.error()));

  // Serve until the process ends.
  log->info("Brevano luistert op http://{}", socket_address_text(*address, port));
  log->flush();
  (*server)->wait();
  return {};
}

}  // namespace

DatabaseLocation locate_database(std::string_view url) {
  DatabaseLocation location;
  location.url = url;
  location.folder = ".";
  auto parsed = storage::parse_database_url(url);
  if (!parsed) return location;
  location.in_memory = storage::is_memory_path(parsed->path);
  if (!location.in_memory) {
    const fs::path parent = fs::path(parsed->path).parent_path();
    if (!parent.empty()) location.folder = parent;
  }
  location.path = std::move(parsed->path);
  location.parameters = parsed->parameters;
  return location;
}

StartupResult<PreparedDatabase> prepare_database(const Environment& env, spdlog::logger& log) {
  // Where the database lives, from its URL.
  PreparedDatabase prepared;
  prepared.location = locate_database(env_or(env, "DATABASE_URL", kDefaultDatabaseUrl));

  // Its folder is made when missing. Not checked: a folder that cannot be
  // made shows up as a failure to open.
  if (prepared.location.path && !prepared.location.in_memory) {
    std::error_code ignored;
    fs::create_directories(prepared.location.folder, ignored);
  }

  // Open: the pool opens its first connection at once.
  if (!prepared.location.path) {
    const auto error = storage::parse_database_url(prepared.location.url).error();
    return std::unexpected(failure("kon database niet openen", error));
  }
  auto pool = storage::Pool::open(storage::Pool::Options{
      .path = *prepared.location.path, .parameters = prepared.location.parameters});
  if (!pool) return std::unexpected(failure("kon database niet openen", pool.error()));
  prepared.pool = std::move(*pool);
  auto& db = *prepared.pool;

  // Migrations and the rows that must always exist.
  if (auto done = storage::run_migrations(db); !done) {
    return std::unexpected(failure("migratie mislukt", done.error()));
  }
  if (auto done = storage::ensure_company(db, "default", "Mijn bedrijf"); !done) {
    return std::unexpected(failure("kon default-administratie niet aanmaken", done.error()));
  }
  if (auto done = storage::ensure_company(db, "system", "system"); !done) {
    return std::unexpected(failure("kon system-company niet aanmaken", done.error()));
  }
  if (auto done = seed_settings(db); !done) {
    return std::unexpected(failure("seed_settings mislukt", done.error()));
  }
  if (auto done = storage::seed_dunning_defaults(db, "default"); !done) {
    return std::unexpected(failure("seed_dunning_defaults mislukt", done.error()));
  }

  // The first administrator, unless single-user mode is on.
  prepared.single_user = env_flag(env, "BREVANO_SINGLE_USER");
  if (!prepared.single_user) {
    create_first_admin(db, env("BREVANO_ADMIN_PASSWORD"),
                       prepared.location.folder / kAdminPasswordFile, log);
  }
  return prepared;
}

int run(const Environment& env) {
  auto outcome = start_and_serve(env);
  if (!outcome) {
    spdlog::default_logger()->flush();
    std::fprintf(stderr, "%s: %s\n", outcome.error().message.c_str(),
                 outcome.error().description.c_str());
    std::fflush(stderr);
    return kFatalExitStatus;
  }
  return 0;
}

int run_program() {
  return run(process_env);
}

}  // namespace brevano::web
