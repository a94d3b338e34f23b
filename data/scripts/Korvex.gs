// The script classes of the host's scriptable objects. The host calls
// Init once the object is attached, then SetProperties with its saved
// properties, and GetProperties when it saves them.

include "gs.gs"
include "Soup.gs"
include "asset.gs"
include "Constructors.gs"

class PropertyObject isclass GameObject
{
  public void SetProperties(Soup soup)
  {
  }

  // Nothing to save unless a derived class says so.
  public Soup GetProperties(void)
  {
    return ConstructorsBase.NewSoup();
  }
};

class KorvexGameObject isclass PropertyObject
{
  // self is the asset the object belongs to.
  public void Init(Asset self)
  {
  }
};

// The script classes that an asset's kind requires: traincars derive
// Vehicle, signals Signal, other trackside scenery Trackside.
class Trackside isclass KorvexGameObject
{
};

class Vehicle isclass Trackside
{
};

class Signal isclass Trackside
{
};
