#include "cli/app/registry.hpp"

#include <memory>

#include "plugins/generic_text_plugin/types.hpp"
#include "plugins/smart_path_plugin/types.hpp"

namespace vantrel {

namespace {

using Factory = std::unique_ptr<Plugin> (*)();

template <typename P>
std::unique_ptr<Plugin> make() {
  return std::make_unique<P>();
}

// One line per built plugin, in the order of kRegistryOrder; a plugin that is not built yet has
// no line (it is simply absent from the list).
constexpr Factory kFactories[] = {
    make<plugins::GenericTextPlugin>,  // 23
    make<plugins::SmartPathPlugin>,    // 33
};

}  // namespace

PluginList get_plugins() {
  PluginList plugins;
  plugins.reserve(kRegistryOrder.size());
  for (Factory f : kFactories) plugins.push_back(f());
  return plugins;
}

}  // namespace vantrel
