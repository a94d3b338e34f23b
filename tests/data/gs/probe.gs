// The tests' probe: a static class whose natives trace what scripts hand them.

static class Probe
{
  public native void Int(int value);
  public native void Float(float value);
  public native void Bool(bool value);
  // Reports the text as a script exception; the script goes on.
  public native void Exception(string reason);
};
