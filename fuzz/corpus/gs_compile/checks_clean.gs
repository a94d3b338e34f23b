// A unit that checks cleanly: the driver's line for a checked unit.
include "cycle.inc.gs"

class Vehicle {
    public int speed;
    public define float FACTOR = 1.5;

    public int Limit() { return 100; }
    public int Limit(int floor) { return floor; }

    public void Accelerate(int by) {
        speed = speed + by;
        if (speed > Limit()) speed = Limit();
    }
};

class Shunter isclass Vehicle {
    string[] names;

    public int Limit() { return inherited() / 4; }

    float Scaled() { return speed * FACTOR; }

    void Name(int index, string text) {
        if (!names) names = new string[4];
        names[index] = text + " " + index;
        switch (index) {
            case 0: names[0] = names[0][0, 2]; break;
            case 2147483647:
            default: break;
        }
    }
};
