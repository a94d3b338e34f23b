// Names, operators, member access, indexing, casts, assignment, size,
// isclass, copy and new.
static class Tools {
    public define int LIMIT = 5;
    public int count;
};

class Plain {
    public int open;
    int hidden;
};

game class Actor { };

class Ex {
    int n;

    int[] Numbers() { int[] none; return none; }

    void f(Plain p, int[] arr, string s, float fl) {
        int i;
        i = undefinedName;
        Plain;
        -s;
        ~fl;
        i + s * 2;
        5++;
        --fl;
        i.field;
        s.length;
        p.missing;
        p.hidden;
        Plain.open;
        Tools.count = Tools.LIMIT;
        i[0];
        arr[1.5];
        i[1, 2];
        arr[s, ];
        arr[, fl];
        3 = i;
        i.size();
        i.isclass(Plain);
        p.isclass(Nothing);
        i.copy(arr);
        arr.copy(i);
        arr.copy(s);
        Numbers().copy(arr);
        new int[s];
        new Plain(1);
        new Nowhere();
        new Tools();
        new Actor();
        new object();
        new int();
        new Nowhere[2];
        i = (int)s;
        p = cast<Plain> s;
        i = cast<Nowhere> p;
    }
};

static class Helpers {
    void g() { me; }
};
