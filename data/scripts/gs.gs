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
