// SPDX-License-Identifier: GPL-2.0-or-later
// tools/vcable/vcable.h - the virtual serial cable: two ptys joined by a relay.
//
// Principles of operation
//   start() opens two pseudo-terminals, end A and end B. Each end's slave
//   device (/dev/pts/N) is what a program opens as its serial port; the cable
//   keeps both masters and, so that an end may close and reopen its device at
//   any time, holds each slave open itself as well. One relay thread polls the
//   two masters and carries bytes A to B and B to A.
//
//   A pty master shares its termios with its slave, so the cable reads the bit
//   rate each end has set straight from the master, afresh every time it moves
//   bytes: a change by an end takes effect at once. The rate is read as a
//   number (termios2), so a custom rate counts like a standard one.
//
//   Pacing. A real line carries one byte in ten bit times at 8N1. The cable
//   paces each direction at the SENDER's bit rate: the line of a direction is
//   busy until `lineFree`; a byte taken from the sender is delivered when its
//   ten bit times have passed after the byte before it. The relay sleeps until
//   the next byte is due and then delivers every byte whose time has come, so
//   throughput stays exact over seconds even when the thread wakes late. An
//   idle line banks no time. Pacing can be switched off (functional tests).
//
//   Mismatched rates. A real line runs at one rate; when the two ends disagree
//   the receiving UART sees framing errors and garbage. The cable models this
//   by garbling every byte (replacing it with a different byte, counted as
//   `garbled`) while the sender's and the receiver's rates differ. This can be
//   switched off (Options::garbleOnRateMismatch). A bit rate of 0 (B0, the
//   termios hang-up) means that end's line is down: bytes in either direction
//   are lost, counted with those lost on a cut line.
//
//   Latency. A USB serial adapter delivers what it received only after its
//   latency timer; the cable models this as a fixed one-way delay per
//   direction (Options::latencyMs): whatever the line did to a byte (pacing,
//   faults, garble, cut) is decided when the byte's line time comes, and the
//   outcome reaches the receiving end that much later. The line does not wait
//   for the bytes in flight, so a long stream still runs at the line rate,
//   shifted by the delay.
//
//   Rate limits. Options::rateLimitA/B model a line (or an adapter) that
//   cannot carry rates above a bound at that end: when the end sets a higher
//   rate, the cable keeps treating it as being at the rate it had before, for
//   pacing and for the differing-rates garble. The first rate the cable reads
//   (its own 38400 at start) counts whatever the limit.
//
//   Flow. A receiver that does not read fills its pty; the cable then holds
//   what it has already taken (at most Options::holdLimit bytes a direction)
//   and stops reading from the sender, whose pty fills in turn and whose
//   writes then wait, as RTS/CTS would hold a real sender. No byte is lost
//   this way. While the receiver holds back, the line clock does not run.
//
//   Faults, each drawn per byte from a seeded generator of its own per
//   direction (so one direction's faults repeat exactly for the same seed and
//   the same bytes, whatever the other direction does), at the byte's line time:
//     drop     the byte is lost;
//     corrupt  the byte is delivered with one to eight bits flipped;
//     noise    a random byte is delivered after the byte (noise takes no line time);
//     stall    the line holds every byte for a while (nothing lost);
//     cut      every byte put on the line is lost until restore().
//
//   Capture. With Options::capturePath the cable records, in order, the bytes
//   each receiver got and each fault, with time stamps, in a text file
//   (doc/capture-format.md); parseCapture() reads such a file back.
//
// Interface summary
//   Cable::start(options)        open the ptys, make the links, start the relay
//   Cable::deviceA()/deviceB()   the slave paths the two ends open
//   Cable::stop()                stop the relay, close everything, remove the links
//   Cable::stall/cut/restore     line faults, callable while running
//   Cable::setCorrupt/... /setPace  change probabilities and pacing while running
//   Cable::stats()               bytes relayed each way and faults injected
//   describe(stats)              the stats as the program prints them
//   parseCapture(in, out, err)   read a capture file back
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace vcable {

struct Options {
  bool pace = true;                  // pace each direction at its sender's bit rate
  double corrupt = 0.0;              // probability per byte: deliver it changed
  double drop = 0.0;                 // probability per byte: lose it
  double noise = 0.0;                // probability per byte: a random byte follows it
  std::uint64_t seed = 1;            // seeds the fault generators
  bool garbleOnRateMismatch = true;  // garble bytes while the two ends' rates differ
  std::string capturePath;           // record the line here ("" = no capture)
  std::string linkA, linkB;          // symbolic links to make to the two slaves ("" = none)
  std::size_t holdLimit = 4096;      // bytes held a direction before the sender is held back
  int latencyMs = 0;                 // one-way delay per direction, 0..10000 ms
  unsigned rateLimitA = 0;           // highest bit rate end A can switch to (0 = none)
  unsigned rateLimitB = 0;
};

// Counts for one direction. `taken` bytes were read from the sender; each was
// then either lost (dropped, cutLost) or delivered, possibly changed
// (corrupted, garbled); noise bytes are delivered in addition.
// So taken == delivered - noise + dropped + cutLost once the line is quiet.
struct DirStats {
  std::uint64_t taken = 0;      // bytes read from the sending end
  std::uint64_t delivered = 0;  // bytes written to the receiving end, noise included
  std::uint64_t corrupted = 0;  // delivered with bits flipped
  std::uint64_t garbled = 0;    // replaced because the two ends' rates differed
  std::uint64_t dropped = 0;    // lost by the drop fault
  std::uint64_t cutLost = 0;    // lost on a cut or down line
  std::uint64_t noise = 0;      // noise bytes inserted
};

struct Stats {
  DirStats aToB, bToA;
  std::uint64_t stalls = 0;  // stall() calls
  std::uint64_t cuts = 0;    // cut() calls that cut a whole line
  unsigned rateA = 0;        // bit rate the line runs end A at (0 = B0 or not read yet)
  unsigned rateB = 0;
  unsigned setRateA = 0;  // bit rate end A last set; above its limit, it differs from rateA
  unsigned setRateB = 0;
  bool captureFailed = false;  // writing the capture file failed; recording stopped
};

class Cable {
 public:
  Cable();
  ~Cable();  // stops the cable if it runs
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  // Opens the two ptys (raw 8N1 as a start; the ends configure their own),
  // makes the links (replacing an existing symbolic link, never another
  // file), opens the capture file and starts the relay. Returns false, with
  // error() telling why, and leaves nothing open when any step fails, or
  // when the cable already runs or an option is out of range.
  bool start(const Options& options);
  const std::string& error() const;

  std::string deviceA() const;  // "" when not running
  std::string deviceB() const;
  bool running() const;

  // Stops the relay (bytes still held are discarded), flushes and closes the
  // capture, closes the ptys and removes the links if they still point to
  // them. Safe to call twice or without start().
  void stop();

  // The calls below may come from any thread while the cable runs, but not
  // at the same time as start() or stop().

  // Line faults. stall: the line holds every byte for ms milliseconds from
  // now (a later call extends or shortens it). cut: bytes put on the line are
  // lost until restore(). restore: ends a cut and a stall.
  void stall(unsigned ms);
  void cut();
  void restore();

  // Probabilities (clamped to 0..1) and pacing, changed while running.
  void setCorrupt(double p);
  void setDrop(double p);
  void setNoise(double p);
  void setPace(bool on);

  Stats stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The stats as lines of text, as the program prints them at exit.
std::string describe(const Stats& stats);

// One record of a capture file.
struct CaptureRecord {
  enum class Channel { AtoB, BtoA, EndA, EndB, Line };
  double time = 0;  // seconds since the cable started
  Channel channel = Channel::Line;
  std::string kind;  // data corrupt garble noise drop cut | rate limit held | stall cut restore
                     // latency
  std::vector<std::uint8_t> bytes;  // data: delivered bytes; faults: the original bytes
  std::uint64_t number = 0;         // rate, limit, held: bit rate; stall, latency: milliseconds
};

// Reads a capture file. Returns false with *error (when given) naming the
// first bad line; a file cut short after its last complete line is accepted.
bool parseCapture(std::istream& in, std::vector<CaptureRecord>& out, std::string* error = nullptr);

// The bytes one direction delivered, joined from the data records.
std::vector<std::uint8_t> deliveredBytes(const std::vector<CaptureRecord>& records,
                                         CaptureRecord::Channel direction);

}  // namespace vcable
