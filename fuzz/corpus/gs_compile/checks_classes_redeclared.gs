// A second class of a known name stops the check.
class Twice { };
class Other { };
class Twice { };
class Twice { };
