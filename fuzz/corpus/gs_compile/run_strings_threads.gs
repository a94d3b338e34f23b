include "gs.gs"

class Item
{
  public string label;
  public Item next;
  string Name(void) { return label + ":" + 7 + "," + 0.5 + true; }
};

class Runner isclass GameObject
{
  public Item head;
  public int ticks;

  thread void Tick(void)
  {
    while (ticks < 3) {
      ticks++;
      Sleep(0.2);
    }
  }

  void Start(void)
  {
    head = new Item();
    head.label = "a";
    head.next = new Item();
    head.next.next = head;
    string n = null;
    string s = head.label + n;
    if (s == "a" and s.size() == 1) Tick();
  }
};
