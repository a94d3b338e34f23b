// Function declarations: specifiers, class types, final functions,
// prototypes, thread functions and parameter names.
class Base {
    final void Locked() { }
    void Open() { }
};

class F isclass Base {
    static void S() { }
    native thread void NT();
    game int G();
    Missing Make() { return null; }
    void Take(int a, Missing m) { }
    void Locked() { }
    void Open() { }
    public int Proto(int a);
    int Proto(int a) { return a; }
    native int Later(float f);
    native int Later(float f);
    thread int Runner() { return 1; }
    thread void Worker() { }
    void Pair(int a, float a) { }
};
