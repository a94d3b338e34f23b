// Included ahead of the scripts of behaviors and activities built before
// 2.9: it brings them the string tables. A library declares at least one
// class, hence the empty one of its own name.

include "StringTable.gs"

class ScenarioStringTable
{
};
