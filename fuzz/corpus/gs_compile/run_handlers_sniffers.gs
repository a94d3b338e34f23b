include "gs.gs"

class Base isclass GameObject
{
  public int seen;
  public void OnAny(Message m) { seen++; }
};

class Watched isclass Base
{
  public void OnKick(Message m)
  {
    seen++;
    AddHandler(me, "Kick", "", "");
    AddHandler(me, "Kick", "again", "OnAny");
    PostMessage(me, "Kick", "again", 0.1);
  }

  void Setup(void)
  {
    AddHandler(me, "Kick", "", "OnKick");
    AddHandler(me, "Kick", "", "OnKick");
    AddHandler(me, "Tap", "soft", "OnAny");
    AddHandler(me, "Tap", "", "Missing");
    Sniff(me, "Kick", "", true);
    Sniff(me, "Tap", "soft", false);
    PostMessage(me, "Kick", "off", 0.0);
    PostMessage(me, "Tap", "soft", 0.25);
    PostMessage(me, "Tap", "hard", 0.25);
  }

  void Clear(void)
  {
    ClearMessages("Tap", "");
    AddHandler(null, "Kick", "", "OnAny");
    Sniff(null, "Kick", "", true);
  }
};
