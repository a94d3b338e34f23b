// The script classes the runtime itself provides. Their native methods are
// bound to the host's bodies by these exact signatures.

class GSObject
{
  // The name of this object's script class.
  public native string GetGSClassName(void);
};

class GameObject isclass GSObject
{
  // Delivers a message from this object at once: its handlers have run when
  // the call returns. A null destination broadcasts.
  public native void SendMessage(GameObject dst, string major, string minor);

  // Posts a message from this object, delivered after the given number of
  // seconds, or at the router's next delivery for no delay.
  public native void PostMessage(GameObject dst, string major, string minor, float seconds);

  // Withdraws the delayed messages to this object of that major and minor;
  // an empty minor means any.
  public native void ClearMessages(string major, string minor);

  // Calls this object's function "void handler(Message)" for the messages of
  // that major and minor that reach target; an empty minor means any. An
  // empty handler removes this object's handlers for them.
  public native void AddHandler(GameObject target, string major, string minor, string handler);

  // Forwards to this object the messages of that major and minor that reach
  // target, or stops doing so.
  public native void Sniff(GameObject target, string major, string minor, bool enable);

  // Suspends the calling thread for the given number of seconds.
  public native void Sleep(float seconds);

  // This object's id in its router; -1 when it has none.
  public native int GetId(void);
  public native string GetName(void);

  // Reports a script exception; the script goes on.
  public native void Exception(string reason);
};

// A message as a handler or a wait block receives it.
class Message
{
  public string major, minor;
  public GameObject src, dst;
};

// The game objects of the running context's router.
static class Router
{
  // By id; null for none, or for an object whose class is secured.
  public native GameObject GetGameObject(int id);
  // By id in any context that allows it.
  public native GameObject GetForeignGameObject(int id);
  // By the name it was registered under.
  public native GameObject GetGameObject(string name);

  // Logs the router's counts.
  public native void Info(void);

  // Posts a message between two ids, which are not checked.
  public native void PostMessage(int src, int dst, string major, string minor, float seconds);
};

// String helpers. The default separators are blank, tab, carriage return,
// line feed and vertical tab; an empty or null set means them.
static class Str
{
  // Remove the set's characters from the start or the end of s.
  public native void TrimLeft(string s, string set);
  public native void TrimRight(string s, string set);

  // The number at the start of s; 0 for none.
  public native int ToInt(string s);
  public native float ToFloat(string s);

  public native void ToUpper(string s);
  public native void ToLower(string s);

  // The runs of characters outside the set, as new strings.
  public native string[] Tokens(string s, string set);

  // Take the first blank-separated word off the front of s.
  public native int UnpackInt(string s);
  public native float UnpackFloat(string s);
  public native string UnpackString(string s);

  // The position of sub in s at or after start; -1 for none.
  public native int Find(string s, string sub, int start);
};

// Random numbers, from a lower bound up to but not reaching the upper one.
static class Math
{
  public native float Rand(float a, float b);
  public native int Rand(int a, int b);
  public native float Sqrt(float x);
};
