// Include classes resolve their bases when first needed.
class X isclass Y { };
class Y isclass X { };
