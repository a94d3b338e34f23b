include "gs.gs"

class Waiter isclass GameObject
{
  public int got;

  thread void Listen(void)
  {
    Message m;
    while (got < 6) {
      wait() {
        on "Ping", "", m: { got++; PostMessage(me, "Pong", "back", 0.0); }
        on "Pong", "back", m: { got++; PostMessage(m.src, "Ping", "again", 0.3); }
        on "Stop", "now", m: { got = 100; }
      }
    }
  }

  thread void Talk(void)
  {
    Message m;
    SendMessage(me, "Ping", "sent");
    SendMessage(null, "", "");
    Sleep(0.2);
    on "Pong", "", m: { got++; }
    PostMessage(me, "Stop", "now", 0.6);
  }

  void Start(void)
  {
    PostMessage(me, "Ping", "first", 0.0);
    PostMessage(me, "Ping", "late", 0.5);
    PostMessage(me, "Ping", "odd", -1.0);
    PostMessage(null, "Ping", "all", 0.0);
    PostMessage(me, "", "", 0.0);
  }

  void Tidy(void)
  {
    ClearMessages("Ping", "late");
    ClearMessages("Ping", "");
    ClearMessages("", "");
  }
};
