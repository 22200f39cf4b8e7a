/*
 * Starts the program through run, first applying the environment's test overrides when
 * VELMIRAN_TEST_HOOKS is defined.
 */
#include "app/run.hpp"

#ifdef VELMIRAN_TEST_HOOKS
#include "test_hooks/test_hooks.hpp"
#endif

int main(int argc, char** argv) {
#ifdef VELMIRAN_TEST_HOOKS
  velmiran::override_hosts_from_environment();
  if (auto hooks = velmiran::test_hooks_from_environment()) {
    velmiran::install_test_hooks(std::move(*hooks));
  }
#endif
  velmiran::run(argc, argv);
}
