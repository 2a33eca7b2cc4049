// link/speed.h - the step-up: after the handshake, two Tandemo instances
// switch both serial ports to the highest bit rate both accept.
//
// Principles of operation
//   The capability record carries the rates each end's port takes
//   (portrates); Remote's answer names the rate chosen (linkext.rate), the
//   highest both take and linkprefs.maxspeed allows on both sides. Local then
//   runs stepup(): the switch happens at an agreed numbered exchange, and an
//   exchange at the new rate must confirm it within a bounded time; when it
//   does not, both ends go back to the rate they started at, and the event
//   log says what happened. Remote's command loop hands the step-up's packets
//   to rexspeed.
//
// Interface summary
//   portrates()                the bit rates above 57600 the open serial port takes, ascending
//   stepup()                   Local, after the handshake: 0 at the new rate, 1 back at the old
//   rexspeed(cmd, v, d, n)     Remote: one packet of the step-up (LO_XSPEED, LO_XSPEEDOK, LO_XSPEEDDONE)
//   speedpoll()                Remote's loop, between packets: falls back when a switch was not confirmed in time
#pragma once

#include <cstdint>
#include <vector>

std::vector<long> portrates();
int stepup();
int rexspeed(int cmd, int16_t value, const uint8_t* data, int16_t len);
void speedpoll();
