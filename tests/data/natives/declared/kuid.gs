// KUID with its natives, for the tests that call them.

class KUID
{
  public native string GetName(void);
  public native string GetHTMLString(void);
  public native string GetLogString(void);
  public native string GetBaseString(void);
  public native KUID GetBaseKUID(void);
};
