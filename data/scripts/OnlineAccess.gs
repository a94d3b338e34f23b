// The online service for one asset in a context: messages to and from
// the copies of that asset other users run, data soups and groups.
// Results of the int functions: 0 done, 1 not online, 4 refused, 6 nothing
// there.

include "gs.gs"
include "Soup.gs"
include "OnlineGroup.gs"

class OnlineAccess isclass GameObject
{
  public native void Connect(void);
  public native int GetStatus(void);
  public native void Disconnect(void);
  public native string GetUsername(void);
  public native int GetLocalData(string name, Soup data);
  public native int SetLocalData(string name, Soup data);
  public native int GetProfileData(string name, Soup data);
  public native int SetProfileData(string name, Soup data);
  public native int PostMessage(string user, Soup message);
  // The sender's name goes into user, the message into the soup.
  public native int CollectMessage(string user, Soup message);
  public native OnlineGroup CreateGroup(int modeFlags);
  public native OnlineGroup OpenGroup(string cookie, int modeFlags);
  public native int PostOfflineMessage(Soup message);
  public native int CollectOfflineMessage(Soup message);
};
