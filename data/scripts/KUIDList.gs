// A list of KUIDs in insertion order. Lists the host fills (an asset's
// dependencies) are locked; a script's own come from ConstructorsBase.

include "kuid.gs"

class KUIDList
{
  public native int CountKUIDs(void);

  // Appends the KUID unless the list already holds the same value.
  public native void AddKUID(KUID kuid);

  // Removes the first entry of that value; the others keep their order.
  public native void RemoveKUID(KUID kuid);

  public native bool HasKUID(KUID kuid);

  // The entry at the index, counted from 0.
  public native KUID GetIndexedKUID(int index);

  // Makes this list a copy of the other one.
  public native void Copy(KUIDList other);

  public native void Clear(void);

  public native bool IsLocked(void);
};
