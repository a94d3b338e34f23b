// Stands in for the game's "gs.gs" when the examples of the compiler's
// documentation are compiled: the two classes they use, with the natives
// the script machine binds for GameObject. Only declarations: an include
// contributes no code.

class GameObject {
    public native void SendMessage(GameObject dst, string major, string minor);
    public native void PostMessage(GameObject dst, string major, string minor, float seconds);
    public native void ClearMessages(string major, string minor);
    public native void AddHandler(GameObject target, string major, string minor, string handler);
    public native void Sniff(GameObject target, string major, string minor, bool sniff);
    public native void Sleep(float seconds);
    public native int GetId();
    public native string GetName();
    public native void Exception(string text);
};

// The machine fills the first four member words of a message: the major and
// minor type names, then the source and destination objects.
class Message {
    public string major;
    public string minor;
    public GameObject src;
    public GameObject dst;
};

class Example_ {
void Run() {
int i;
for (i = 0; i < 100; i++)
    if (i * i > 50)
        break;
}
};
