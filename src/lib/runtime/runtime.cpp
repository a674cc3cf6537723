/*
 * Builds the two thread pools and ends them, telling both to stop before waiting for either's
 * threads.
 */
#include "src/lib/runtime/runtime.h"

namespace vimo::runtime {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : workers_(worker_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace vimo::runtime
