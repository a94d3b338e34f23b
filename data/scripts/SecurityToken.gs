// Rights that a library grants to assets. Only libraries issue, merge and
// check tokens (see Library); a token never changes once made.

class SecurityToken
{
  // True when an asset the token grants rights to is locally modified.
  public native bool IsOwnerLocallyModified(void);
};
