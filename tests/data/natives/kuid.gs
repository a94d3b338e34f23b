// The class registration looks up; its natives are not needed here.

class KUID
{
  public int unused;
};
