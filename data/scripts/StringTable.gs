// The localisable strings of an asset's configuration ("string-table").
// "$0" to "$9" in a string are replaced by the parameters; "$$" is "$".

class StringTable
{
  // The language of the interface text.
  public native string GetLanguage(void);

  // Empties all ten parameters.
  public native void ClearParams(void);

  // Parameter index is 0 to 9.
  public native void SetParam(int index, string value);

  // The named string with the parameters put in; empty when there is none.
  public native string GetString(string name);
};
