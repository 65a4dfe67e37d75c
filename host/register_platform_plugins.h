#pragma once

namespace morvaleq::engine {
class Engine;
}

namespace morvaleq::host {

// Registers the platform plug-ins, each under its own name, in the engine's order.
void registerPlatformPlugins(engine::Engine& engine);

}  // namespace morvaleq::host
