// link/speed.cpp - the step-up (see speed.h).
#include "link/speed.h"

std::vector<long> portrates() { return {}; }
int stepup() { return 1; }
int rexspeed(int, int16_t, const uint8_t*, int16_t) { return 0; }
void speedpoll() {}
