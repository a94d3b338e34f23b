// Returned values must have the function's return type; no conversion is
// applied. A function body that can end without a return needs one unless
// the function is void.
class A { };
class B isclass A { };
class C { };

class Ret {
    float Wrong() { return 5; }
    int Missing() { }
    void Value() { return 1; }
    int Empty() { return; }
    A Unrelated() { C c; return c; }
    A Derived() { B b; return b; }
    A Nothing() { return null; }
    string NoText() { return null; }
    int Tail(int x) { if (x > 0) return 1; else return 2; }
    void Implicit() { }
};
