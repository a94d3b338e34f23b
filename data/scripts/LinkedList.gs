// Arrays of LinkedData kept by scripts. The natives read a LinkedData's
// key, value and item by their place: the three members after link.

class LinkedData
{
  public LinkedData link;
  public string key;
  public int value;
  public object item;
};

static class LinkedList
{
  // Appends item to list; with unique set, not when an equal item (same
  // key, value and item) is there already. A null item adds nothing.
  public native void AddInternal(LinkedData[] list, LinkedData item, bool unique);

  // Sorts the list by key.
  public native void SortInternal(LinkedData[] list);
};
