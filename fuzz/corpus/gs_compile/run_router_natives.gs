include "gs.gs"

class Seeker isclass GameObject
{
  public GameObject found;
  public int id;

  void Look(void)
  {
    id = GetId();
    found = Router.GetGameObject(id);
    found = Router.GetGameObject(id + 1);
    found = Router.GetGameObject(-1);
    found = Router.GetGameObject(GetName());
    found = Router.GetGameObject("nobody");
    found = Router.GetForeignGameObject(id);
    Router.Info();
  }

  void Relay(void)
  {
    Router.PostMessage(id, id, "Relay", "one", 0.0);
    Router.PostMessage(id, 0, "Relay", "", 0.1);
    Router.PostMessage(0, id, "", "", 1000000.0);
    Router.PostMessage(id, id + 7, "Relay", "two", -5.0);
  }

  thread void Nap(void)
  {
    Message m;
    Sleep(0.0000005);
    Sleep(0.3);
    wait() { on "Relay", "one", m: { found = m.src; } on "Relay", "", m: { found = m.dst; } }
  }
};
