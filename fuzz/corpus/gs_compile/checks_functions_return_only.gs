// A definition that completes a prototype with another return type stops
// the check.
class R {
    int Value(int a);
    float Value(int a) { return 1.0; }
    void NotReached(int a, int a) { }
};
