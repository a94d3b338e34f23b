// The class registration looks up; its natives are not needed here.

class OnlineAccess
{
  public int unused;
};
