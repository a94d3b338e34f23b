// The class registration looks up; its natives are not needed here.

class Image
{
  public int unused;
};
