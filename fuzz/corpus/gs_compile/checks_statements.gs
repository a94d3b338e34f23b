// Conditions, switch, case and default, break and continue, wait and on.
class Msg { };

class St {
    void Nothing() { }

    void f(int i, string s, float fl) {
        if (Nothing()) i = 1;
        while (Nothing()) i = 2;
        for (Nothing(); Nothing(); i++) i = 3;
        for (;;) break;
        switch (i) { }
        switch (s) { case 1: break; default: break; }
        switch (i) {
            case i: break;
            case 1.5: break;
            case 2147483647: break;
            default: break;
            default: break;
        }
        case 3: i = 4;
        default: i = 5;
        break;
        continue;
        switch (i) { case 1: continue; default: break; }
        while (true) { switch (i) { case 1: continue; default: break; } }
    }

    thread void Waits(Msg m, int n) {
        wait() { }
        wait() {
            on 1, "b": break;
            on "a", "b", n: continue;
            on "a", "c", m: break;
        }
        on "a", "b", m: { }
    }
};
