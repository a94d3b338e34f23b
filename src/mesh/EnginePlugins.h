// The program's engine plug-ins (material plug-ins and resource types).
#pragma once
#include <vector>

namespace Ryn {
class PluginBase;
}

using PluginList = std::vector<Ryn::PluginBase*>;

// The list the engine asks the program for; the program has no plug-in of
// its own until its materials and resource types exist.
PluginList* CreateEnginePlugins();
