// KUIDList with its natives, for the tests that call them.

include "kuid.gs"

class KUIDList
{
  public native int CountKUIDs(void);
  public native void AddKUID(KUID kuid);
  public native void RemoveKUID(KUID kuid);
  public native bool HasKUID(KUID kuid);
  public native KUID GetIndexedKUID(int index);
  public native void Copy(KUIDList other);
  public native void Clear(void);
  public native bool IsLocked(void);
};
