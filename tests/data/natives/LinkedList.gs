// LinkedData's layout as the list natives read it: a first member, then the
// key, the value and the item.

class LinkedData
{
  public LinkedData link;
  public string key;
  public int value;
  public object item;
};

static class LinkedList
{
  public native void AddInternal(LinkedData[] list, LinkedData item, bool unique);
  public native void SortInternal(LinkedData[] list);
};
