// An asset's identity as scripts see it. The host hands out one KUID
// object per value and context, so scripts may compare them with ==.

class KUID
{
  // The asset's name in the asset database; empty when it is unknown there.
  public native string GetName(void);

  // The tag form, "<kuid:user:content>" or "<kuid2:user:content:version>";
  // "<NULL>" for the null KUID.
  public native string GetHTMLString(void);
  public native string GetLogString(void);

  // The tag form without the version.
  public native string GetBaseString(void);

  // The same user and content without a version.
  public native KUID GetBaseKUID(void);
};
