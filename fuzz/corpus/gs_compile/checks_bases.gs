// Each base must be a declared class that is neither static nor final, and
// no class may appear twice among a class's ancestors.
static class Tools { };
final class Sealed { };
class A { };
class Unknown isclass Nowhere { };
class FromStatic isclass A, Tools { };
class FromFinal isclass Sealed { };
class Self isclass Self { };
class Repeated isclass A, A { };
class P { };
class Q isclass P { };
class R isclass P { };
class Diamond isclass Q, R { };
class Fine isclass Q { };
