// The class registration looks up; its natives are not needed here.

class SecurityToken
{
  public int unused;
};
