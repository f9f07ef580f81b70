#include "web/app.hpp"

namespace brevano::web {

Application build_application(const Environment& /*env*/, std::shared_ptr<storage::Pool> /*pool*/,
                              const auth::SecretKey& /*key*/, bool /*single_user*/) {
  // The API router joins here once the API frame exists; until then every
  // request goes to the static files.
  return Application{};
}

}  // namespace brevano::web
