include "base.gs"

class Train isclass Vehicle, Thing
{
  public int speed = 3;
  define string NAME = "train\n";
  native void Stop(void);
  thread void Run(int a, Car[] cars)
  {
    int i;
    for (i = 0; i < cars.size(); i++) { cars[i].Go(a * 2 + 1); }
    while (speed > 0 and !me.Stopped()) speed--;
    switch (a) { case 1: break; case 0x10: default: return; }
    if (a) Stop(); else goto done;
    done: ;
    wait() { on "Train", "Stop", msg: { } on "A", "B": break; }
    string s = (string)1.5f + cast<Train>me.NAME + s[1,] + s[,2];
    Car c = new Car(); Car[] list = new Car[4]; float f = .5;
    c.copy(list[0]); bool b = me.isclass(Train);
  }
};
