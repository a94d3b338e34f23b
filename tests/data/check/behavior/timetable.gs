include "ScenarioBehavior.gs"

class TimetableRule isclass ScenarioBehavior
{
};
