// The tests' fetcher natives: each fetches its parameters one way and
// traces what it got.

class Holder
{
  public int unused;
};

static class Fetch
{
  public native void Text(string text);
  public native void Name(string name);
  public native void NameOrEmpty(string name);
  public native void SecondName(int first, string name);
  public native void List(Holder[] list);
  public native void Object(Holder holder);
  public native void ObjectOrNull(Holder holder);
  public native void SecondObject(int first, Holder holder);
};
