// An asset of the asset database as scripts see it. One Asset object per
// asset and context.

include "kuid.gs"
include "KUIDList.gs"
include "Soup.gs"
include "StringTable.gs"
include "Image.gs"

class Asset
{
  public native KUID GetKUID(void);
  public native string GetLocalisedName(void);
  public native string GetLocalisedDescription(void);
  public native string GetCreatorName(void);

  // The entry of the asset's "kuid-table" of that name.
  public native KUID LookupKUIDTable(string name);
  public native Asset FindAsset(string name);

  public native StringTable GetStringTable(void);

  // The asset's configuration, locked.
  public native Soup GetConfigSoup(void);

  // The assets this one depends on, locked.
  public native KUIDList GetDependencyList(void);

  public native bool SupportsKorvexBuildVersion(float version);

  // A picture file of the asset's folder; null when it cannot be loaded.
  public native Image LoadImage(string fileName);

  public native bool IsLocallyModified(void);
  public native string GetInfoURL(void);
  public native bool GetIsFavorite(void);
  public native void SetIsFavorite(bool favorite);
  public native Asset GetParent(void);
  public native string GetCategoryEra(void);
  public native string GetCategoryRegion(void);
};
