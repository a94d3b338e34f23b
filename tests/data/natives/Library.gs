// The class registration looks up; its natives are not needed here.

class Library
{
  public int unused;
};
