// The class registration looks up; its natives are not needed here.

class StringTable
{
  public int unused;
};
