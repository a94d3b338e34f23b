// A class takes only static, final, game and secured; the check stops at
// the first refused class.
static final game secured class Fine { };
public class Refused { };
native class NotReached { };
