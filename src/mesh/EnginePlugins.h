// The program's engine plug-ins: the seven material plug-ins and the five
// resource types, which the engine asks for through the exported
// RynGetPlugins.
#pragma once
#include "ryn/Plugin.h"

using PluginList = Ryn::PluginList;

// Makes the twelve plug-ins anew, material plug-ins first, each with one
// reference, and puts them in the list it answers (emptied first). The
// caller takes the references out of the list; the program keeps none.
PluginList* CreateEnginePlugins();
