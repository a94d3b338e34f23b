// Calls: overloads, inherited, public functions and arguments.
class Base {
    public int Get() { return 1; }
    int Secret() { return 2; }
};

class Left { public void Both(int a) { } };
class Right { public void Both(int a) { } };
class Joined isclass Left, Right {
    void g() { Both(1); }
};

class Lone {
    int f() { return inherited(); }
};

class Calls isclass Base {
    int early = inherited();

    public int Get() { return inherited() + inherited(3); }
    thread void T() { inherited(); }
    void Two(int a) { }
    void Two(float a) { }
    void UseBase(Base b) { }

    void f(Base b, Calls c) {
        b.inherited();
        Missing(1);
        b.Missing(1);
        b.Secret();
        c.Secret();
        Two(1);
        Two(1.5);
        Two("x");
        UseBase(c);
        UseBase(5);
        (1)(2);
    }
};
