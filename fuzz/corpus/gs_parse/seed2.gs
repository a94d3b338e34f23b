class A { int f() { return ((((1)))) << 2 >> 1 | 3 ^ 4 & 5 == 6 != 7 <= 8 >= 9 < 10 > 11; } };
/* comment */ // line
