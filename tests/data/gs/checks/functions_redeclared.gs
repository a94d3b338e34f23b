// Overloads differ by their parameter types; a second definition of the
// same ones stops the check.
class R {
    int Value(int a) { return a; }
    int Value(float a) { return 1; }
    int Value(int b) { return b; }
    void NotReached(int a, int a) { }
};
