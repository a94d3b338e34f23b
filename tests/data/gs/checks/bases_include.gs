// A cycle among include classes is found when the main file derives from
// one of them, and reported at the include's line.
include "cycle.inc.gs"

class M isclass X { };
