// Variable declarations, defines and initialisers.
class A { };
class B isclass A { };

class V {
    static int s;
    public define int D = 3;
    define int NoValue;
    define int NotConstant = D + s;
    define int FromText = "3";
    int twice;
    float twice;
    int fromText = "text";
    string fromFloat = 2.5;
    int fromNull = null;

    void f() {
        int local;
        int local;
        {
            float local;
        }
    }
};

class W {
    void g() {
        A a;
        B b = a;
        A up = b;
        Nowhere n = a;
        object o = b;
        B fromObject = o;
    }
};
