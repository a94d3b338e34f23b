// Soup with its natives, for the tests that call them.

include "kuid.gs"

class Soup
{
  public native int CountTags(void);
  public native string GetNamedTag(string name);
  public native Soup GetNamedSoup(string name);
  public native string GetIndexedTagName(int index);
  public native int GetIndexForNamedTag(string name);
  public native KUID GetNamedTagAsKUID(string name);
  public native int GetNamedTagAsInt(string name);
  public native int GetNamedTagAsInt(string name, int defaultValue);
  public native float GetNamedTagAsFloat(string name);
  public native float GetNamedTagAsFloat(string name, float defaultValue);
  public native void SetNamedTag(string name, string value);
  public native void SetNamedTag(string name, float value);
  public native void SetNamedTag(string name, int value);
  public native void SetNamedTag(string name, KUID value);
  public native void SetNamedSoup(string name, Soup value);
  public native void RemoveNamedTag(string name);
  public native void Copy(Soup other);
  public native void Clear(void);
  public native bool IsLocked(void);
  public native void AddUniqueNamedSoup(Soup value);
  public native void Log(void);
};
