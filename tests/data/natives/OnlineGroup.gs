// The class registration looks up; its natives are not needed here.

class OnlineGroup
{
  public int unused;
};
