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


// Answers every route request with a clear signal.
class SignalBox isclass GameObject {
    int requests;

    void RouteRequested(Message msg) {
        requests++;
        PostMessage(null, "Signal", "Clear", 0.0);
    }

    public void Start() {
        AddHandler(me, "Route", "Request", "RouteRequested");
    }
};

// Asks for a route, then waits for the signal before it sets off.
class Train isclass GameObject {
    bool moving;

    thread void Depart() {
        Sleep(2.0);
        SendMessage(null, "Route", "Request");
        wait() {
            on "Signal", "Clear": {
                moving = true;
            }
        }
    }

    public void Start() {
        Depart();
    }
};
