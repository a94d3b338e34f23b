// A group of online users that exchange messages. Results of the int
// functions: 0 done, 1 not online, 4 refused, 6 nothing there.

include "gs.gs"
include "Soup.gs"

class OnlineGroup isclass GameObject
{
  public native void Connect(void);
  // 0 idle, 1 connecting, 2 open, 3 closed.
  public native int GetStatus(void);
  public native void Disconnect(void);
  // Empty until the group is open.
  public native string GetOnlineGroupCookie(void);
  public native void AddUser(string user);
  public native void RemoveUser(string user);
  public native int CountUsers(void);
  public native string GetIndexedUser(int index);
  // -1 when the user is not in the group.
  public native int FindUser(string user);
  public native int GetUserStatus(int index);
  public native int PostMessage(Soup message);
  // The sender's name goes into user, the message into the soup.
  public native int CollectMessage(string user, Soup message);
  public native void SetModeFlags(int set, int clear);
  public native void SetUserModeFlags(string user, int set, int clear);
};
