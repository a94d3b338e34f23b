// The class registration looks up; its natives are not needed here.

class HTMLBuffer
{
  public int unused;
};
