include "gs.gs"

class Ticker isclass GameObject
{
  public thread void Tick(void)
  {
    Message m;
    wait() { on "Tick", "", m: { PostMessage(m.src, "Tock", "", 0.0); } }
  }
};

class Made isclass Ticker { };

class Maker isclass GameObject
{
  public Made kept;

  void Make(void)
  {
    kept = new Made();
    kept.Tick();
    PostMessage(kept, "Tick", "now", 0.0);
    Made lost = new Made();
    PostMessage(lost, "Tick", "never", 0.1);
  }

  void Drop(void)
  {
    GameObject o = null;
    if (kept != null) o = Router.GetGameObject(kept.GetId());
    kept = null;
  }
};
