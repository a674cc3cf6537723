#include "src/lib/core_services.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "src/extension/built_in/calculator/calculator_source.h"

namespace vimo {

CoreServices::CoreServices()
    : runtime(std::max(2u, std::thread::hardware_concurrency()), 4),
      stores(settings::default_store_folder().value_or(std::filesystem::path())) {
  // Until the extension set-up registers the built-in sources, the calculator is
  // registered here so the search box answers calculations.
  search_sources.register_source(
      std::make_shared<extension::calculator::CalculatorSource>(runtime));
}

CoreServices::~CoreServices() { runtime.shutdown(); }

}  // namespace vimo
