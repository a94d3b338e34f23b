class Small
{
  int count = 3;

  int Twice(int n)
  {
    return n * 2;
  }

  public int Compute(int a)
  {
    int b = Twice(a);
    if (b > count) return b;
    return count;
  }
};
