// Script library assets brought to life in a context, and the context's
// own functions.

include "gs.gs"
include "Korvex.gs"
include "kuid.gs"
include "asset.gs"
include "Soup.gs"
include "SecurityToken.gs"
include "OnlineAccess.gs"

// A menu that a system-menu icon shows; the host's to fill.
class Menu
{
};

class Library isclass KorvexGameObject
{
  public native OnlineAccess GetOnlineAccess(void);

  // Calls function of the library's native plug-in with args; an empty
  // string when there is no plug-in.
  public native string LibraryCallNative(string function, string[] args, GSObject[] objects);

  // A token by which this library grants kuid the rights.
  public native SecurityToken IssueSecurityToken(KUID kuid, string[] rights);
  // A copy of token granting kuid the rights; null when this library may
  // not re-issue it.
  public native SecurityToken IssueSecurityToken(SecurityToken token, KUID kuid, string[] rights);
  // One token with the grants of all; null when the array holds none.
  public native SecurityToken MergeSecurityTokens(SecurityToken[] tokens);

  // Whether issuer granted this library's asset the right by the token.
  public native bool Validate(SecurityToken token, Library issuer, string right);
  public native bool Validate(SecurityToken token, KUID issuer, string right);

  public native void AddSystemMenuIcon(Asset icon, string tooltip, string text);
  public native void BlinkSystemMenuIcon(int count);
  public native void RemoveSystemMenuIcon(void);
  public native void ShowSystemMenuIconMenu(Menu menu);
};

static class KorvexScriptBase
{
  // Seconds since the program started.
  public native float GetSeconds(void);
  public native Library GetLibrary(KUID kuid);
  // Null when the asset database cannot resolve kuid.
  public native Asset FindAsset(KUID kuid);
  // The local, enabled assets of a kind, optionally of category codes.
  public native Asset[] GetAssetList(string kind);
  public native Asset[] GetAssetList(string kind, string codes);
  public native KUID[] SearchAssets(string codes, bool localOnly);
  // The newest versions of the local assets that are out of date.
  public native Asset[] FindUpdatedAssets(void);
  public native Soup KorvexSystemCall(string name, Soup parameters);
  public native bool OpenURL(string url);
  public native void Log(string text);
};
