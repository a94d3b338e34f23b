// Two players rally a ball for the ping-pong world test. Player 1 serves;
// every fourth hit of a player is a lob (0.25 s in the air), the rest are
// immediate. Player 2 naps 0.35 s after its eighth hit, so the lob that
// comes meanwhile finds no wait and is lost; it serves again on waking.
// A whistle player 1 posts itself at 9.05 s ends the game; a later one it
// posted too is cleared then. Player 1 also handles each lob it receives.
// Each event is traced as who * 100 + event.
include "gs.gs"
include "probe.gs"

class Player isclass GameObject
{
  public Player other;
  public int who;
  int hits;

  void Note(int event) { Probe.Int(who * 100 + event); }

  public void OnLob(Message m) { Note(50); }

  public thread void Play(void)
  {
    Message m;
    bool playing = true;
    if (who == 1) {
      Note(0);
      AddHandler(me, "Ball", "Lob", "OnLob");
      PostMessage(other, "Ball", "Ping", 0.0);
      PostMessage(me, "Whistle", "End", 9.05);
      PostMessage(me, "Whistle", "Late", 9.5);
    }
    while (playing) {
      wait() {
        on "Ball", "", m: {
          hits = hits + 1;
          if (m.minor == "Lob") Note(2);
          else if (m.minor == "Serve") Note(3);
          else Note(1);
          if (who == 2 and hits == 8) {
            PostMessage(other, "Ball", "Ping", 0.0);
            Sleep(0.35);
            Note(4);
            PostMessage(other, "Ball", "Serve", 0.0);
          } else if (hits % 4 == 0) {
            PostMessage(other, "Ball", "Lob", 0.25);
          } else {
            PostMessage(other, "Ball", "Ping", 0.0);
          }
        }
        on "Whistle", "End", m: {
          Note(9);
          ClearMessages("Whistle", "Late");
          if (who == 1) PostMessage(other, "Whistle", "End", 0.0);
          playing = false;
        }
      }
    }
  }
};

// Player declares a thread, which makes it a class new refuses; a plain
// subclass can be made.
class Paddle isclass Player { };

// Makes the players and starts their threads; player 1's id.
static class Table
{
  public int Start(void)
  {
    Player a = new Paddle();
    Player b = new Paddle();
    a.who = 1;
    b.who = 2;
    a.other = b;
    b.other = a;
    a.Play();
    b.Play();
    return a.GetId();
  }
};
