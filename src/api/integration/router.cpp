#include "api/integration/router.hpp"

#include "api/integration/api_key.hpp"
#include "api/integration/master_data.hpp"
#include "api/integration/pos.hpp"
#include "api/integration/sales.hpp"

namespace brevano::api {

http::Router integration_router(StateHandle state) {
  http::Router router;
  router.merge(master_data_router(state));
  router.merge(sales_router(state));
  router.merge(pos_router(state));
  // Around exactly these routes: a path under /api/v1/integration/ that no
  // route takes is not checked.
  router.wrap([state](const http::Request& request) { return require_api_key(*state, request); });
  return router;
}

}  // namespace brevano::api
