// The class registration looks up; its natives are not needed here.

class Asset
{
  public int unused;
};
