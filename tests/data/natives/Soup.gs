// The class registration looks up; its natives are not needed here.

class Soup
{
  public int unused;
};
