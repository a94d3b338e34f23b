#include "mesh/EnginePlugins.h"

PluginList* CreateEnginePlugins() {
    static PluginList* plugins = new PluginList;
    return plugins;
}
