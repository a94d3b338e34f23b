// The script classes the runtime itself provides. Their native methods are
// bound to the host's bodies by these exact signatures.

class GSObject
{
  // The name of this object's script class.
  public native string GetGSClassName(void);
};

class GameObject isclass GSObject
{
  // Suspends the calling thread for the given number of seconds.
  public native void Sleep(float seconds);

  // Reports a script exception; the script goes on.
  public native void Exception(string reason);
};

// A message as a handler or a wait block receives it.
class Message
{
  public string major, minor;
  public GameObject src, dst;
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
