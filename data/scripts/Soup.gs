// A tree of named, typed tags: an asset's configuration, a library's
// properties, a message's payload. Soups the host hands out are locked;
// a script's own come from ConstructorsBase. Tag names are lower-cased.

include "kuid.gs"

class Soup
{
  public native int CountTags(void);

  // The tag's value as text; empty when it is missing.
  public native string GetNamedTag(string name);

  // A locked view of the named sub-soup; an empty one when there is none.
  public native Soup GetNamedSoup(string name);

  public native string GetIndexedTagName(int index);

  // -1 when there is no such tag.
  public native int GetIndexForNamedTag(string name);

  // Null when the tag is missing or holds no KUID.
  public native KUID GetNamedTagAsKUID(string name);

  public native int GetNamedTagAsInt(string name);
  public native int GetNamedTagAsInt(string name, int defaultValue);
  public native float GetNamedTagAsFloat(string name);
  public native float GetNamedTagAsFloat(string name, float defaultValue);

  // Setting a tag again moves it to the end.
  public native void SetNamedTag(string name, string value);
  public native void SetNamedTag(string name, float value);
  public native void SetNamedTag(string name, int value);
  public native void SetNamedTag(string name, KUID value);

  // Stores the sub-soup itself, not a copy: later changes show in both.
  public native void SetNamedSoup(string name, Soup value);

  public native void RemoveNamedTag(string name);

  // Makes this soup a deep copy of the other one.
  public native void Copy(Soup other);

  public native void Clear(void);

  public native bool IsLocked(void);

  // Stores the sub-soup under the first free name of "0", "1", "2" ...
  public native void AddUniqueNamedSoup(Soup value);

  // Writes the soup to the log.
  public native void Log(void);
};
