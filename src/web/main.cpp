// The program: configuration from the environment, start-up, serving.
#include "web/startup.hpp"

int main() {
  return brevano::web::run_program();
}
