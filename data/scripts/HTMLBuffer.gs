// A growing text buffer for building HTML.

class HTMLBuffer
{
  public native void Clear(void);

  // True until something has been escaped into the buffer.
  public native bool IsEmpty(void);

  public native string AsString(void);

  // Appends the text as it is.
  public native void Print(string text);

  // Appends the text escaped for HTML.
  public native void Escape(string text);
};

static class HTMLBufferStatic
{
  // A new, empty buffer.
  public native HTMLBuffer Construct(void);
};
