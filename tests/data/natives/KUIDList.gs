// The class registration looks up; its natives are not needed here.

class KUIDList
{
  public int unused;
};
