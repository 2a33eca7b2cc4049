// SPDX-License-Identifier: GPL-2.0-or-later
// tests/vcable/cable_test.cpp - the cable's relay, pacing, faults, links and capture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/tempdir.h"
#include "tests/vcable/port.h"
#include "tools/vcable/vcable.h"

namespace vcabletest {
// These tests drive a running virtual cable through its two device ends and compare what one end
// sent with what the other received, with the cable's counters and with its capture. A test
// typically fills in the options, starts the cable and opens a port on each device before sending
// seeded bytes. Counters run up from the start of a cable, so settled() is given running totals
// rather than the size of the latest transfer. Tests that read a capture stop the cable first and
// then check the parsed records against the bytes and counters they kept.
bool setCustomRate(int fd, unsigned rate);  // custom_rate.cpp
}

namespace {

using namespace vcabletest;
using vcable::Cable;
using vcable::CaptureRecord;
using vcable::Options;
namespace fs = std::filesystem;

// Waits until the cable has taken `ab` bytes from A and `ba` from B and
// finished with all of them (delivered or lost).
bool settled(const Cable& cable, std::uint64_t ab, std::uint64_t ba) {
  // Noise bytes count as delivered although nobody sent them, so they are taken off before the sum
  // is compared. With 3000 bytes sent and a noise byte after each, 6000 - 3000 + 0 + 0 gives 3000
  // and the direction is done.
  auto done = [](const vcable::DirStats& d, std::uint64_t n) {
    return d.taken == n && d.delivered - d.noise + d.dropped + d.cutLost == n;
  };
  // The deadline turns a wrong total into a false result instead of a hang. A count that has
  // already gone past `ab` or `ba` can't match again, so such a call uses up the whole 30 seconds.
  auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    // Both directions are judged from one snapshot, so the answer doesn't mix counters of two
    // different moments.
    vcable::Stats s = cable.stats();
    if (done(s.aToB, ab) && done(s.bToA, ba)) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

// Without pacing the tests don't wait for the line time of their bytes. The other options keep
// their defaults, and callers change single fields on the returned copy.
Options unpaced() {
  Options o;
  o.pace = false;
  return o;
}

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  std::string operator/(const std::string& name) const { return dir_.path(name); }
  // An empty path means that the directory could not be made, so tests assert this before they
  // build file names with operator/.
  bool ok() const { return !dir_.path().empty(); }

 private:
  testsupport::TempDir dir_{"vcable"};  // tests/support/tempdir.h
};

std::vector<CaptureRecord> readCapture(const std::string& path) {
  std::ifstream in(path);
  std::vector<CaptureRecord> recs;
  std::string err;
  // This has to be an EXPECT: a fatal ASSERT returns without a value and doesn't compile in a
  // function that returns a vector. After a parse error the test goes on with whatever records
  // were filled in.
  EXPECT_TRUE(vcable::parseCapture(in, recs, &err)) << err;
  return recs;
}

TEST(VcableRelay, CarriesBothWaysIntactWithoutPacing) {
  Cable cable;
  ASSERT_TRUE(cable.start(unpaced())) << cable.error();
  Port a(cable.deviceA()), b(cable.deviceB());
  ASSERT_TRUE(a.isOpen() && b.isOpen());
  // More than the ptys and the cable hold together, both ways at once.
  const Bytes ab = randomBytes(300000, 1), ba = randomBytes(250000, 2);
  // Each flag and each buffer is written by one thread and read here after the joins, so no lock
  // is needed.
  bool sentAB = false, sentBA = false;
  std::thread ta([&] { sentAB = a.send(ab); });
  std::thread tb([&] { sentBA = b.send(ba); });
  Bytes gotB, gotA;
  // A is read in a thread of its own while this thread reads B. Reading one end after the other
  // would let the unread direction fill up and hold its sender.
  std::thread ra([&] { gotA = a.receive(ba.size()); });
  gotB = b.receive(ab.size());
  ra.join();
  ta.join();
  tb.join();
  EXPECT_TRUE(sentAB && sentBA);
  EXPECT_TRUE(gotB == ab) << "A to B: " << gotB.size() << " of " << ab.size() << " bytes, or changed";
  EXPECT_TRUE(gotA == ba) << "B to A: " << gotA.size() << " of " << ba.size() << " bytes, or changed";
  vcable::Stats s = cable.stats();
  EXPECT_EQ(s.aToB.taken, ab.size());
  EXPECT_EQ(s.aToB.delivered, ab.size());
  EXPECT_EQ(s.bToA.taken, ba.size());
  EXPECT_EQ(s.bToA.delivered, ba.size());
  // The counters are unsigned, so the sum is zero when each kind of loss or change is zero.
  EXPECT_EQ(s.aToB.corrupted + s.aToB.dropped + s.aToB.noise + s.aToB.garbled + s.aToB.cutLost, 0u);
}

TEST(VcableRelay, HoldsTheSenderWhileTheReceiverDoesNotRead) {
  Options o = unpaced();
  // The small limit makes the hold come early: 400000 bytes are far more than the cable may keep
  // back while B doesn't read.
  o.holdLimit = 1024;
  Cable cable;
  ASSERT_TRUE(cable.start(o)) << cable.error();
  Port a(cable.deviceA()), b(cable.deviceB());
  const Bytes data = randomBytes(400000, 3);
  bool sent = false;
  std::thread t([&] { sent = a.send(data); });
  // The receiver reads nothing for a while: the sender must be held, not robbed.
  std::this_thread::sleep_for(milliseconds(400));
  vcable::Stats mid = cable.stats();
  // This must not become an ASSERT while the sender thread runs. Returning early would destroy a
  // std::thread that is still joinable, and that ends the whole test program.
  EXPECT_LT(mid.aToB.taken, data.size()) << "the cable took everything although B read nothing";
  Bytes got = b.receive(data.size());
  t.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

// B stays open for the whole test while A is opened anew in each round, so the cable must outlast
// a device that nobody holds open for a moment.
TEST(VcableRelay, AnEndThatClosesAndReopensItsDeviceKeepsWorking) {
  Cable cable;
  ASSERT_TRUE(cable.start(unpaced())) << cable.error();
  Port b(cable.deviceB());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Port a(cable.deviceA());
    ASSERT_TRUE(a.isOpen());
    // The seeds differ from round to round, so bytes left over from an earlier round would show up
    // as a mismatch.
    const Bytes ab = randomBytes(1000, 10 + round), ba = randomBytes(700, 20 + round);
    ASSERT_TRUE(a.send(ab));
    EXPECT_TRUE(b.receive(ab.size()) == ab);
    ASSERT_TRUE(b.send(ba));
    EXPECT_TRUE(a.receive(ba.size()) == ba);
  }  // A closes its device at the end of every round
}

// Pacing: the time from the first byte sent to the last byte received, for a
// transfer of about a second and a half, against ten bit times a byte.
struct PaceCase {
  // The same rate is given twice, as the termios constant that the port needs and as a plain
  // number for the arithmetic; the two must agree. The byte count follows from the rate: at 115200
  // bit/s, 11520 bytes a second for 1.5 s make 17280.
  speed_t speed;
  unsigned rate;
  std::size_t bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PaceCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const PaceCase& pc, std::ostream* os) { *os << pc.rate << " bit/s"; }

class VcablePacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(VcablePacing, MeasuredRateIsCloseToTheLineRate) {
  const PaceCase pc = GetParam();
  Cable cable;
  ASSERT_TRUE(cable.start(Options{})) << cable.error();
  Port a(cable.deviceA(), pc.speed), b(cable.deviceB(), pc.speed);
  const Bytes data = randomBytes(pc.bytes, 4);
  auto t0 = Clock::now();
  std::thread t([&] { a.send(data); });
  Bytes got = b.receive(data.size());
  // The clock is read before the join, so the time ends with the last byte received and leaves out
  // the end of the sender thread. The join still comes before the ASSERT below, which may return.
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  t.join();
  ASSERT_TRUE(got == data);
  const double lineBytesPerSec = pc.rate / 10.0;
  // For 17280 bytes in 1.5 s at 115200 bit/s this is 11520 / 11520, or 1.0.
  const double ratio = (static_cast<double>(data.size()) / secs) / lineBytesPerSec;
  std::printf("paced at %u bit/s: %zu bytes in %.3f s, %.3f of the line rate\n", pc.rate, data.size(), secs,
              ratio);
  // The lower bound leaves room for a busy machine, the upper one hardly any, since a paced line
  // may be late but not early. A transfer due to take 1.5 s passes between about 1.43 s and 2.0 s.
  EXPECT_GT(ratio, 0.75) << "at " << pc.rate << " bit/s: " << data.size() << " bytes in " << secs << " s";
  EXPECT_LT(ratio, 1.05) << "at " << pc.rate << " bit/s: " << data.size() << " bytes in " << secs << " s";
}

INSTANTIATE_TEST_SUITE_P(Rates, VcablePacing,
                         ::testing::Values(PaceCase{B19200, 19200, 3000}, PaceCase{B57600, 57600, 9000},
                                           PaceCase{B115200, 115200, 17280}, PaceCase{B230400, 230400, 34560},
                                           PaceCase{B460800, 460800, 69120},
                                           PaceCase{B921600, 921600, 138240}),
                         [](const auto& tp) { return "at" + std::to_string(tp.param.rate); });

TEST(VcablePacingChange, ARateSetWhileRunningTakesEffect) {
  Cable cable;
  ASSERT_TRUE(cable.start(Options{})) << cable.error();
  Port a(cable.deviceA(), B57600), b(cable.deviceB(), B57600);
  // 2000 bytes at 57600 take about 0.35 s; after both ends switch to 9600,
  // 2000 bytes take about 2.1 s. Only the order of magnitude is checked.
  const Bytes data = randomBytes(2000, 5);
  auto t0 = Clock::now();
  ASSERT_TRUE(a.send(data));
  // The first transfer is read to its end before the speeds change, so none of its bytes can cross
  // at the new rate and blur the two times.
  ASSERT_TRUE(b.receive(data.size()) == data);
  double fast = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_TRUE(a.setSpeed(B9600) && b.setSpeed(B9600));
  t0 = Clock::now();
  ASSERT_TRUE(a.send(data));
  ASSERT_TRUE(b.receive(data.size()) == data);
  double slow = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_GT(slow, 1.7) << "2000 bytes at 9600 bit/s cannot cross in " << slow << " s";
  // The ideal factor between the two times is 57600 / 9600, or 6. Asking for 2.5 still shows that
  // the change took hold when the fast transfer was slowed by other load.
  EXPECT_GT(slow, 2.5 * fast);
  EXPECT_EQ(cable.stats().rateA, 9600u);
}

TEST(VcableRates, DifferingRatesGarbleEveryByteUnlessIgnored) {
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignored" : "garbling");
    Options o = unpaced();
    // The same mismatch runs twice, and this switch is the one thing that differs, so the garbling
    // can be put down to it.
    o.garbleOnRateMismatch = !ignore;
    Cable cable;
    ASSERT_TRUE(cable.start(o)) << cable.error();
    Port a(cable.deviceA(), B57600), b(cable.deviceB(), B19200);
    const Bytes data = randomBytes(2000, 6);
    ASSERT_TRUE(a.send(data));
    Bytes got = b.receive(data.size());
    // Garbling changes bytes but doesn't remove them, so the full count must arrive in both runs.
    // The check also keeps the index loop below within `got`.
    ASSERT_EQ(got.size(), data.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < data.size(); ++i) same += got[i] == data[i];
    if (ignore) {
      EXPECT_EQ(same, data.size());
      EXPECT_EQ(cable.stats().aToB.garbled, 0u);
    } else {
      EXPECT_EQ(same, 0u);
      EXPECT_EQ(cable.stats().aToB.garbled, data.size());
    }
  }
}

TEST(VcableRates, ACustomRateCountsLikeAnyOther) {
  Cable cable;
  ASSERT_TRUE(cable.start(unpaced())) << cable.error();
  Port a(cable.deviceA(), B38400), b(cable.deviceB(), B38400);
  ASSERT_TRUE(setCustomRate(a.fd(), 31250));
  const Bytes data = randomBytes(500, 24);
  ASSERT_TRUE(a.send(data));
  // Reading the garbled bytes out of B here keeps them from landing in front of the second
  // transfer, which is compared byte for byte.
  Bytes got = b.receive(data.size());
  EXPECT_EQ(cable.stats().rateA, 31250u);
  EXPECT_EQ(cable.stats().aToB.garbled, data.size()) << "31250 against 38400 bit/s must garble";
  ASSERT_TRUE(setCustomRate(b.fd(), 31250));
  ASSERT_TRUE(a.send(data));
  EXPECT_TRUE(b.receive(data.size()) == data);
  EXPECT_EQ(cable.stats().rateB, 31250u);
}

TEST(VcableRates, AnEndAtB0IsALineDown) {
  Cable cable;
  ASSERT_TRUE(cable.start(unpaced())) << cable.error();
  Port a(cable.deviceA(), B57600), b(cable.deviceB(), B0);
  ASSERT_TRUE(a.send(randomBytes(100, 7)));
  // Once settled, the 100 bytes have been accounted for, so the short wait below can't miss bytes
  // that are merely late.
  ASSERT_TRUE(settled(cable, 100, 0));
  EXPECT_TRUE(b.receive(1, milliseconds(100)).empty());
  ASSERT_TRUE(b.setSpeed(B57600));
  const Bytes data = randomBytes(100, 8);
  ASSERT_TRUE(a.send(data));
  EXPECT_TRUE(b.receive(data.size()) == data);
  // The count is still 100 after the second transfer, so none of those later bytes was lost, and
  // what falls on an end at B0 is booked as cut.
  EXPECT_EQ(cable.stats().aToB.cutLost, 100u);
}

// Rate limits: both ends start at 57600 bit/s and then both switch to a higher
// rate; an end whose limit is below its new rate stays at 57600 on the line.
struct LimitCase {
  const char* name;
  // Zero stands for no limit. In the case "oneEndHeld", A has the limit 57600 and both ends switch
  // to 115200: A stays at 57600, B goes to 115200, and the two no longer understand each other.
  unsigned limitA, limitB;
  speed_t speed;          // what both ends switch to
  unsigned set;           // that speed in bit/s
  unsigned rateA, rateB;  // the rates the line must keep the ends at
};

void PrintTo(const LimitCase& lc, std::ostream* os) { *os << lc.name; }

class VcableRateLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(VcableRateLimit, AnEndHeldBelowItsRateGarblesAndPacesAtTheRateItKept) {
  const LimitCase lc = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Options o;
  o.rateLimitA = lc.limitA;
  o.rateLimitB = lc.limitB;
  o.capturePath = dir / "line.cap";
  // What matters is the rate the line runs each end at, not the rate that was set. With both ends
  // held at 57600 the bytes arrive intact although both ports asked for 921600.
  const bool garbles = lc.rateA != lc.rateB;
  const Bytes ab = randomBytes(2000, 43), ba = randomBytes(2000, 44);
  Bytes gotB, gotA;
  double secsAB = 0;
  vcable::Stats s;
  {
    Cable cable;
    ASSERT_TRUE(cable.start(o)) << cable.error();
    Port a(cable.deviceA(), B57600), b(cable.deviceB(), B57600);
    const Bytes hello = randomBytes(300, 45);
    ASSERT_TRUE(a.send(hello));
    // This exchange proves that 57600 was in force at both ends before the switch, which is the
    // rate a held end has to keep.
    ASSERT_TRUE(b.receive(hello.size()) == hello) << "both ends at 57600 must understand each other";
    ASSERT_TRUE(a.setSpeed(lc.speed) && b.setSpeed(lc.speed));
    auto t0 = Clock::now();
    ASSERT_TRUE(a.send(ab));
    gotB = b.receive(ab.size());
    secsAB = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_TRUE(b.send(ba));
    gotA = a.receive(ba.size());
    // The counters are copied while both ports are still open, so the rates in them are those of
    // the transfers and not of a closed device.
    s = cable.stats();
    cable.stop();
  }
  ASSERT_EQ(gotB.size(), ab.size());
  ASSERT_EQ(gotA.size(), ba.size());
  EXPECT_EQ(s.rateA, lc.rateA);
  EXPECT_EQ(s.rateB, lc.rateB);
  EXPECT_EQ(s.setRateA, lc.set);
  EXPECT_EQ(s.setRateB, lc.set);
  if (garbles) {
    EXPECT_EQ(s.aToB.garbled, ab.size());
    EXPECT_EQ(s.bToA.garbled, ba.size());
  } else {
    EXPECT_TRUE(gotB == ab);
    EXPECT_TRUE(gotA == ba);
    EXPECT_EQ(s.aToB.garbled + s.bToA.garbled, 0u);
  }
  // A's bytes are paced at the rate the line kept A at, not at the one it set.
  const double least = static_cast<double>(ab.size()) * 10.0 / lc.rateA;
  // For A held at 57600 the least time is 2000 * 10 / 57600, about 0.35 s, and 0.9 of it is 0.31
  // s. At the 115200 that was set, the bytes would need just 0.17 s and fail here.
  EXPECT_GT(secsAB, 0.9 * least) << ab.size() << " bytes at " << lc.rateA << " bit/s";

  // The capture tells the same: the limits, each change above a limit held,
  // and the rates the line ran the ends at.
  std::vector<CaptureRecord> recs = readCapture(o.capturePath);
  using C = CaptureRecord::Channel;
  for (C end : {C::EndA, C::EndB}) {
    const unsigned limit = end == C::EndA ? lc.limitA : lc.limitB;
    const unsigned rate = end == C::EndA ? lc.rateA : lc.rateB;
    std::size_t limits = 0, held = 0;
    unsigned lastRate = 0;
    for (const CaptureRecord& r : recs) {
      if (r.channel != end) continue;
      if (r.kind == "limit") {
        ++limits;
        EXPECT_EQ(r.number, limit);
      } else if (r.kind == "held") {
        ++held;
        EXPECT_EQ(r.number, lc.set);
      } else if (r.kind == "rate") {
        // Later records overwrite earlier ones, so the 57600 from the opening of the ports gives
        // way to the rate after the switch. For a held end it must still be 57600 at the end.
        lastRate = static_cast<unsigned>(r.number);
      }
    }
    EXPECT_EQ(limits, limit ? 1u : 0u);
    // A limit equal to the new rate holds nothing back: with 115200 against 115200 the comparison
    // is false and no "held" record may appear.
    EXPECT_EQ(held, limit && lc.set > limit ? 1u : 0u);
    EXPECT_EQ(lastRate, rate);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VcableRateLimit,
    ::testing::Values(LimitCase{"oneEndHeld", 57600, 0, B115200, 115200, 57600, 115200},
                      LimitCase{"bothUnderTheirLimits", 115200, 115200, B115200, 115200, 115200, 115200},
                      LimitCase{"bothHeld", 57600, 57600, B921600, 921600, 57600, 57600}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Byte faults at probability 1, one case a row: what must B get for A's bytes?
struct FaultCase {
  const char* name;
  double corrupt, drop, noise;
};

void PrintTo(const FaultCase& fc, std::ostream* os) { *os << fc.name; }

class VcableFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(VcableFaults, AtProbabilityOneEveryByteIsHit) {
  const FaultCase fc = GetParam();
  Options o = unpaced();
  o.corrupt = fc.corrupt;
  o.drop = fc.drop;
  o.noise = fc.noise;
  Cable cable;
  ASSERT_TRUE(cable.start(o)) << cable.error();
  Port a(cable.deviceA()), b(cable.deviceB());
  const Bytes data = randomBytes(3000, 9);
  ASSERT_TRUE(a.send(data));
  // Dropping leaves nothing, noise adds one byte to each byte sent, and corruption keeps the
  // count. For 3000 bytes that makes 0, 6000 and 3000.
  const std::size_t expect = fc.drop > 0 ? 0 : fc.noise > 0 ? 2 * data.size() : data.size();
  // This waits for delivery before B has read a byte, so the stream must be small enough to fit
  // into the device unread. A much larger one would be held back, as in the relay test above, and
  // would not settle.
  ASSERT_TRUE(settled(cable, data.size(), 0));
  Bytes got = b.receive(expect);
  ASSERT_EQ(got.size(), expect);
  // The exact count was read above, so one more byte would mean that the cable delivered too much.
  EXPECT_TRUE(b.receive(1, milliseconds(100)).empty()) << "more bytes than expected";
  vcable::DirStats s = cable.stats().aToB;
  EXPECT_EQ(s.taken, data.size());
  if (fc.corrupt > 0) {
    // A corrupted byte must differ from the one sent; a random replacement that could hit the same
    // value would fail here now and then.
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_NE(got[i], data[i]) << "byte " << i;
    EXPECT_EQ(s.corrupted, data.size());
  }
  if (fc.drop > 0) {
    EXPECT_EQ(s.dropped, data.size());
  }
  if (fc.noise > 0) {
    // The noise byte follows the byte it was added to, so data sits at the even places: byte 5 of
    // the stream is got[10], and got[11] is noise.
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(got[2 * i], data[i]) << "byte " << i;
    EXPECT_EQ(s.noise, data.size());
  }
  EXPECT_EQ(s.delivered, expect);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VcableFaults,
                         ::testing::Values(FaultCase{"corrupt", 1, 0, 0}, FaultCase{"drop", 0, 1, 0},
                                           FaultCase{"noise", 0, 0, 1}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// What B receives for a fixed stream under random drops and corruption.
Bytes faultyRun(std::uint64_t seed, vcable::DirStats* stats = nullptr) {
  Options o = unpaced();
  o.seed = seed;
  o.drop = 0.3;
  o.corrupt = 0.2;
  Cable cable;
  // A failed run gives an empty result. Two failed runs would compare equal, which is why the
  // caller also checks that the first one isn't empty.
  if (!cable.start(o)) return {};
  Port a(cable.deviceA()), b(cable.deviceB());
  const Bytes data = randomBytes(4000, 11);
  // Noise from the other direction must not change this direction's faults.
  b.send(randomBytes(500, static_cast<std::uint32_t>(seed)));
  a.send(data);
  if (!settled(cable, data.size(), 500)) return {};
  if (stats) *stats = cable.stats().aToB;
  Bytes got = b.receive(cable.stats().aToB.delivered);
  return got;
}

TEST(VcableFaultsSeeded, TheSameSeedRepeatsTheSameFaults) {
  vcable::DirStats s{};
  Bytes first = faultyRun(7, &s);
  Bytes again = faultyRun(7);
  Bytes other = faultyRun(8);
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(first == again);
  EXPECT_FALSE(first == other);
  // Loose checks that the probabilities are honoured: 30% of 4000 dropped,
  // 20% of the rest corrupted.
  EXPECT_EQ(s.taken, 4000u);
  // The expected values are 4000 * 0.3 = 1200 dropped and 2800 * 0.2 = 560 corrupted. The bounds
  // lie about seven standard deviations away, so a new seed or generator should pass as well.
  EXPECT_GT(s.dropped, 1000u);
  EXPECT_LT(s.dropped, 1400u);
  EXPECT_GT(s.corrupted, 400u);
  EXPECT_LT(s.corrupted, 720u);
  // Corrupted bytes still arrive and no noise was asked for, so dropped bytes are the whole
  // difference.
  EXPECT_EQ(first.size(), s.taken - s.dropped);
}

TEST(VcableLine, CutLosesEverythingAndRestoreResumes) {
  Cable cable;
  ASSERT_TRUE(cable.start(unpaced())) << cable.error();
  Port a(cable.deviceA()), b(cable.deviceB());
  cable.cut();
  ASSERT_TRUE(a.send(randomBytes(500, 12)));
  ASSERT_TRUE(b.send(randomBytes(300, 13)));
  // The cut may end only after these bytes have been booked as lost. Restoring earlier could let
  // some of them cross and spoil both the counts and the transfer below.
  ASSERT_TRUE(settled(cable, 500, 300));
  EXPECT_TRUE(b.receive(1, milliseconds(100)).empty());
  EXPECT_TRUE(a.receive(1, milliseconds(100)).empty());
  vcable::Stats s = cable.stats();
  EXPECT_EQ(s.aToB.cutLost, 500u);
  EXPECT_EQ(s.bToA.cutLost, 300u);
  EXPECT_EQ(s.cuts, 1u);
  cable.restore();
  const Bytes data = randomBytes(800, 14);
  ASSERT_TRUE(a.send(data));
  EXPECT_TRUE(b.receive(data.size()) == data)
      << "nothing of the cut may arrive late, and the line must be back";
}

TEST(VcableLine, StallHoldsBytesWithoutLosingThem) {
  Cable cable;
  ASSERT_TRUE(cable.start(unpaced())) << cable.error();
  Port a(cable.deviceA()), b(cable.deviceB());
  // The clock starts before the stall, so the measured wait can't come out shorter than the stall
  // itself. The bound of 0.45 s stays well below the 600 ms asked for.
  auto t0 = Clock::now();
  cable.stall(600);
  const Bytes data = randomBytes(1000, 15);
  ASSERT_TRUE(a.send(data));
  Bytes first = b.receive(1);
  double waited = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GT(waited, 0.45) << "a byte crossed a stalled line";
  Bytes rest = b.receive(data.size() - 1);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_TRUE(first == data);
  EXPECT_EQ(cable.stats().stalls, 1u);

  // restore() ends a stall at once.
  cable.stall(60000);
  ASSERT_TRUE(a.send(data));
  // This shows that the second stall is in force, so the data arriving below comes from restore()
  // and not from a stall that had no effect.
  EXPECT_TRUE(b.receive(1, milliseconds(200)).empty());
  cable.restore();
  EXPECT_TRUE(b.receive(data.size()) == data);
}

TEST(VcableLinks, LinksPointToTheDevicesAndGoAtStop) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Options o = unpaced();
  o.linkA = dir / "a";
  o.linkB = dir / "b";
  ASSERT_EQ(symlink("/nonexistent", o.linkA.c_str()), 0);  // a stale link of an earlier run is replaced
  Cable cable;
  ASSERT_TRUE(cable.start(o)) << cable.error();
  EXPECT_EQ(fs::read_symlink(o.linkA).string(), cable.deviceA());
  EXPECT_EQ(fs::read_symlink(o.linkB).string(), cable.deviceB());
  {
    Port a(o.linkA), b(o.linkB);
    const Bytes data = randomBytes(100, 16);
    ASSERT_TRUE(a.send(data));
    EXPECT_TRUE(b.receive(data.size()) == data);
  }
  cable.stop();
  // symlink_status() looks at the link itself. fs::exists() on the path would follow the link, and
  // one left behind to a vanished device would count as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(o.linkA)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(o.linkB)));
}

TEST(VcableLinks, StartRefusesToReplaceARealFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Options o = unpaced();
  // This link could be made without trouble, so the start fails on the other one. That lets the
  // test see whether a link made before the failure is taken away again.
  o.linkA = dir / "a";
  o.linkB = dir / "precious";
  { std::ofstream(o.linkB) << "keep me"; }
  Cable cable;
  EXPECT_FALSE(cable.start(o));
  EXPECT_NE(cable.error().find("not a symbolic link"), std::string::npos) << cable.error();
  EXPECT_FALSE(cable.running());
  EXPECT_TRUE(cable.deviceA().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(o.linkA))) << "a failed start left its link behind";
  std::ifstream in(o.linkB);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

TEST(VcableStart, RefusesBadOptionsAndASecondStart) {
  // NaN needs its own case because comparisons with it are false, so a check written as "below 0
  // or above 1" would let it through.
  for (double p : {-0.1, 1.5, std::nan("")}) {
    Options o;
    o.drop = p;
    Cable cable;
    EXPECT_FALSE(cable.start(o)) << p;
  }
  for (int ms : {-1, 10001}) {
    Options o;
    o.latencyMs = ms;
    Cable cable;
    EXPECT_FALSE(cable.start(o)) << "latency " << ms;
  }
  {
    Options o;
    o.linkA = o.linkB = "/tmp/vcable-same-link";
    Cable cable;
    EXPECT_FALSE(cable.start(o)) << "two ends on one link";
  }
  Cable cable;
  ASSERT_TRUE(cable.start(unpaced()));
  EXPECT_FALSE(cable.start(unpaced()));
  // Stopping twice must do no harm, and the refused second start must not keep the cable from
  // stopping and starting again.
  cable.stop();
  cable.stop();
  ASSERT_TRUE(cable.start(unpaced())) << "a stopped cable can start again";
}

// --- capture -------------------------------------------------------------------------

// The bytes the sender sent, rebuilt from one direction's records: delivered
// data, with each corrupted byte put back and dropped bytes put in again.
Bytes sentBytes(const std::vector<CaptureRecord>& recs, CaptureRecord::Channel dir) {
  Bytes out;
  bool replaceNext = false;
  std::uint8_t original = 0;
  for (const CaptureRecord& r : recs) {
    if (r.channel != dir) continue;
    if (r.kind == "corrupt") {
      replaceNext = true;
      original = r.bytes.at(0);
    } else if (r.kind == "drop" || r.kind == "cut") {
      out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    } else if (r.kind == "data") {
      std::size_t at = out.size();
      out.insert(out.end(), r.bytes.begin(), r.bytes.end());
      // `at` is where this data record begins in the output. It is a valid index because the
      // parser refuses a data record without bytes.
      if (replaceNext) out[at] = original;
      replaceNext = false;
    }
  }
  return out;
}

TEST(VcableCapture, RecordsBothDirectionsWithTimeStampsAndReadsBack) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Options o;
  o.capturePath = dir / "line.cap";
  o.corrupt = 0.1;
  o.drop = 0.05;
  o.seed = 3;
  const Bytes ab = randomBytes(1500, 17), ba = randomBytes(900, 18);
  Bytes gotB, gotA;
  vcable::Stats s;
  {
    Cable cable;
    ASSERT_TRUE(cable.start(o)) << cable.error();
    Port a(cable.deviceA(), B57600), b(cable.deviceB(), B57600);
    ASSERT_TRUE(a.send(ab));
    ASSERT_TRUE(settled(cable, ab.size(), 0));
    gotB = b.receive(cable.stats().aToB.delivered);
    cable.cut();
    ASSERT_TRUE(b.send(ba));
    // The totals count from the start of the cable, so A's 1500 bytes are named again here, and
    // the wait after the stall asks for twice B's 900.
    ASSERT_TRUE(settled(cable, ab.size(), ba.size()));
    EXPECT_EQ(cable.stats().bToA.cutLost, ba.size());
    cable.restore();
    cable.stall(50);
    ASSERT_TRUE(b.send(ba));
    ASSERT_TRUE(settled(cable, ab.size(), 2 * ba.size()));
    gotA = a.receive(cable.stats().bToA.delivered);
    EXPECT_TRUE(a.receive(1, milliseconds(50)).empty());
    cable.stop();
    s = cable.stats();
  }
  std::vector<CaptureRecord> recs = readCapture(o.capturePath);
  ASSERT_FALSE(recs.empty());
  using C = CaptureRecord::Channel;
  EXPECT_TRUE(vcable::deliveredBytes(recs, C::AtoB) == gotB);
  EXPECT_TRUE(vcable::deliveredBytes(recs, C::BtoA) == gotA);
  EXPECT_TRUE(sentBytes(recs, C::AtoB) == ab);
  Bytes twice = ba;
  twice.insert(twice.end(), ba.begin(), ba.end());
  // B sent the same bytes twice, first into the cut and then over the restored line. The cut
  // records supply the first copy, the data, corrupt and drop records the second.
  EXPECT_TRUE(sentBytes(recs, C::BtoA) == twice);

  std::size_t corrupt = 0, lineEvents = 0, rate57600 = 0;
  double last = 0;
  for (const CaptureRecord& r : recs) {
    EXPECT_GE(r.time, last) << "time stamps must not go back";
    last = r.time;
    corrupt += r.kind == "corrupt";
    lineEvents += r.channel == C::Line;
    rate57600 += r.kind == "rate" && r.number == 57600;
  }
  EXPECT_EQ(corrupt, s.aToB.corrupted + s.bToA.corrupted);
  EXPECT_EQ(lineEvents, 3u);  // cut, restore, stall
  // Each end opened once at 57600, which makes one rate record an end.
  EXPECT_EQ(rate57600, 2u);
  // Paced at 57600 bit/s, the 1500 bytes A sent take about 0.26 s of line time.
  double firstAB = -1, lastAB = 0;
  for (const CaptureRecord& r : recs)
    if (r.channel == C::AtoB) {
      if (firstAB < 0) firstAB = r.time;
      lastAB = r.time;
    }
  // The line time is 1500 * 10 / 57600, about 0.26 s. Records stamped when the cable took the
  // bytes in, rather than as they crossed, would lie closer together.
  EXPECT_GT(lastAB - firstAB, 0.2);
}

// --- latency --------------------------------------------------------------------------

// One byte each way on a line with a 150 ms latency, paced and unpaced: it
// arrives no earlier than that, and the capture gives it its time of delivery.
TEST(VcableLatency, EachByteArrivesTheLatencyLateEachWay) {
  constexpr int kLatencyMs = 150;
  for (bool pace : {true, false}) {
    SCOPED_TRACE(pace ? "paced" : "unpaced");
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Options o;
    o.pace = pace;
    o.latencyMs = kLatencyMs;
    o.capturePath = dir / "line.cap";
    Cable cable;
    ASSERT_TRUE(cable.start(o)) << cable.error();
    const auto started = Clock::now();  // no earlier than the capture's time 0
    Port a(cable.deviceA()), b(cable.deviceB());
    double sentAt[2] = {};
    for (int dir2 = 0; dir2 < 2; ++dir2) {
      Port& from = dir2 == 0 ? a : b;
      Port& to = dir2 == 0 ? b : a;
      // A sends 0x41 and B sends 0x42, so the capture check at the end can tell the directions
      // apart by content too.
      const Bytes one = {static_cast<std::uint8_t>(0x41 + dir2)};
      const auto t0 = Clock::now();
      sentAt[dir2] = std::chrono::duration<double>(t0 - started).count();
      ASSERT_TRUE(from.send(one));
      EXPECT_TRUE(to.receive(1, milliseconds(5000)) == one);
      EXPECT_GE(Clock::now() - t0, milliseconds(kLatencyMs)) << (dir2 == 0 ? "A to B" : "B to A");
    }
    cable.stop();
    std::vector<CaptureRecord> recs = readCapture(o.capturePath);
    using C = CaptureRecord::Channel;
    std::size_t latencyRecords = 0;
    for (const CaptureRecord& r : recs) {
      if (r.channel == C::Line && r.kind == "latency") {
        ++latencyRecords;
        EXPECT_EQ(r.number, static_cast<std::uint64_t>(kLatencyMs));
      }
      if (r.kind != "data") continue;
      // (less a microsecond for the rounding of the six decimals)
      const double least = sentAt[r.channel == C::AtoB ? 0 : 1] + kLatencyMs / 1000.0 - 1e-6;
      // Times in the capture count from a zero no later than `started`, so they can't be smaller
      // than the same moment measured here. A byte sent at 0.010 s must be stamped 0.159999 or
      // later.
      EXPECT_GE(r.time, least) << "a data record before its byte could have arrived";
    }
    EXPECT_EQ(latencyRecords, 1u);
    EXPECT_EQ(vcable::deliveredBytes(recs, C::AtoB), Bytes{0x41});
    EXPECT_EQ(vcable::deliveredBytes(recs, C::BtoA), Bytes{0x42});
  }
}

// With a latency, a cut loses what is put on the line while it lasts; bytes
// that crossed before it are already on their way and arrive.
TEST(VcableLatency, ACutLosesWhatCrossesDuringItNotWhatCrossedBefore) {
  Options o = unpaced();
  o.latencyMs = 1000;
  Cable cable;
  ASSERT_TRUE(cable.start(o)) << cable.error();
  Port a(cable.deviceA()), b(cable.deviceB());
  const Bytes before = randomBytes(100, 48);
  ASSERT_TRUE(a.send(before));
  // Unpaced, the bytes cross as soon as the cable has taken them; the cut
  // comes well within the latency.
  auto end = Clock::now() + std::chrono::seconds(5);
  while (cable.stats().aToB.taken < before.size() && Clock::now() < end)
    std::this_thread::sleep_for(milliseconds(1));
  // The counter shows that the bytes were taken, not yet that they crossed. The extra 100 ms gives
  // them time for it and is still far from the 1000 ms at which they arrive.
  std::this_thread::sleep_for(milliseconds(100));
  cable.cut();
  ASSERT_TRUE(a.send(randomBytes(50, 49)));
  // All 150 bytes must be accounted for, 100 delivered and 50 lost, so this lasts until the first
  // 100 have come out of the latency while the line is still cut.
  ASSERT_TRUE(settled(cable, 150, 0));
  cable.restore();
  EXPECT_TRUE(b.receive(before.size()) == before);
  EXPECT_TRUE(b.receive(1, milliseconds(200)).empty());
  EXPECT_EQ(cable.stats().aToB.cutLost, 50u);
}

// Bytes per second of the slower direction when 64 KB go each way at once at
// 921600 bit/s; 0 when anything arrives changed.
double bothWaysRate(int latencyMs) {
  Options o;
  o.latencyMs = latencyMs;
  Cable cable;
  if (!cable.start(o)) return 0;
  Port a(cable.deviceA(), B921600), b(cable.deviceB(), B921600);
  const Bytes ab = randomBytes(65536, 46), ba = randomBytes(65536, 47);
  Bytes gotA, gotB;
  Clock::time_point doneA, doneB;
  const auto t0 = Clock::now();
  std::thread sa([&] { a.send(ab); });
  std::thread sb([&] { b.send(ba); });
  std::thread ra([&] {
    gotA = a.receive(ba.size());
    // `doneA` is written in this thread and read after its join. Each direction takes its own
    // time, so the slower one can be picked below.
    doneA = Clock::now();
  });
  gotB = b.receive(ab.size());
  doneB = Clock::now();
  ra.join();
  sa.join();
  sb.join();
  if (gotA != ba || gotB != ab) return 0;
  const double secs = std::chrono::duration<double>(std::max(doneA, doneB) - t0).count();
  // At 921600 bit/s the ideal is 92160 bytes a second, which makes about 0.71 s for 65536 bytes.
  return 65536.0 / secs;
}

TEST(VcableLatency, ALongStreamBothWaysKeepsTheLineRate) {
  const double plain = bothWaysRate(0);
  const double late = bothWaysRate(16);
  std::printf("64 KB each way at 921600 bit/s: %.0f bytes/s, with 16 ms latency %.0f bytes/s (%.3f)\n", plain,
              late, plain > 0 ? late / plain : 0.0);
  ASSERT_GT(plain, 0) << "the stream without latency arrived changed";
  ASSERT_GT(late, 0) << "the stream with latency arrived changed";
  // The delay shifts the stream by 16 ms of about 0.7 s; a relay that waited
  // out the latency for every 4 KB it took would lose a quarter of the rate.
  EXPECT_GT(late, 0.85 * plain);
}

TEST(VcableCapture, ParserRejectsMalformedLines) {
  const char* bad[] = {
      "x A>B data 00",          // time
      "1.0 C>D data 00",        // channel
      "1.0 A>B data",           // no bytes
      "1.0 A>B data 0",         // odd hex
      "1.0 A>B data zz",        // not hex
      "1.0 A>B corrupt 0011",   // corrupt names one byte
      "1.0 A>B noise 00",       // noise has no bytes
      "1.0 A>B bogus 00",       // kind
      "1.0 A rate fast",        // number
      "1.0 -- stall",           // stall needs its milliseconds
      "1.0 -- cut now",         // cut takes nothing
      "1.0 A>B data 00 extra",  // trailing field
      "-1.0 A>B data 00",       // negative time
      "1.0 A held",             // held names the rate
      "1.0 B limit x",          // number
      "1.0 -- latency",         // latency needs its milliseconds
      "1.0 A>B latency 16",     // latency is the line's
  };
  for (const char* line : bad) {
    std::istringstream in(std::string("# tandemo-vcable capture 1\n0.5 A>B data 41\n") + line + "\n");
    std::vector<CaptureRecord> recs;
    std::string err;
    EXPECT_FALSE(vcable::parseCapture(in, recs, &err)) << line;
    EXPECT_EQ(err, "line 3: not a capture record") << line;
  }
}

TEST(VcableCapture, ParserAcceptsEveryKindAndLeavesOutATruncatedLastLine) {
  std::istringstream in(
      "# tandemo-vcable capture 1\n"
      "0.000100 A rate 57600\n"
      "0.000100 B rate 19200\n"
      "0.100000 -- stall 250\n"
      "0.200000 A>B data 0c00ff\n"
      "0.200000 A>B corrupt 41\n"
      "0.200000 A>B data e3\n"
      "0.300000 B>A garble 10\n"
      "0.300000 B>A data 11\n"
      "0.300000 B>A noise\n"
      "0.300000 B>A data 99\n"
      "0.400000 -- cut\n"
      "0.400000 A>B cut 0102\n"
      "0.500000 -- restore\n"
      "0.500000 A>B drop 03\n"
      "0.500000 A limit 57600\n"
      "0.500000 A held 115200\n"
      "0.500000 -- latency 16\n"
      "0.600000 A>B data 0405");  // no line feed: cut short
  std::vector<CaptureRecord> recs;
  std::string err;
  ASSERT_TRUE(vcable::parseCapture(in, recs, &err)) << err;
  // There are 18 records after the header, and the last one has no line feed. It is left out
  // without an error, as happens to a capture whose writer was stopped in the middle of a line.
  ASSERT_EQ(recs.size(), 17u);
  EXPECT_EQ(recs[0].channel, CaptureRecord::Channel::EndA);
  EXPECT_EQ(recs[0].number, 57600u);
  EXPECT_EQ(recs[2].number, 250u);
  EXPECT_DOUBLE_EQ(recs[3].time, 0.2);
  EXPECT_TRUE(recs[3].bytes == (Bytes{0x0c, 0x00, 0xff}));
  // The corrupted byte counts as it arrived, e3, and the unfinished 0405 is missing. In the other
  // direction the garbled 11 and the noise byte 99 both count as delivered.
  EXPECT_TRUE(vcable::deliveredBytes(recs, CaptureRecord::Channel::AtoB) == (Bytes{0x0c, 0x00, 0xff, 0xe3}));
  EXPECT_TRUE(vcable::deliveredBytes(recs, CaptureRecord::Channel::BtoA) == (Bytes{0x11, 0x99}));
  // Here the byte is 41 again as it was sent, followed by the cut 01 02 and the dropped 03 in the
  // order of their records.
  EXPECT_TRUE(sentBytes(recs, CaptureRecord::Channel::AtoB) ==
              (Bytes{0x0c, 0x00, 0xff, 0x41, 0x01, 0x02, 0x03}));
  EXPECT_EQ(recs[14].kind, "limit");
  EXPECT_EQ(recs[14].number, 57600u);
  EXPECT_EQ(recs[15].kind, "held");
  EXPECT_EQ(recs[15].number, 115200u);
  EXPECT_EQ(recs[16].channel, CaptureRecord::Channel::Line);
  EXPECT_EQ(recs[16].number, 16u);
}

TEST(VcableDescribe, NamesEveryCount) {
  vcable::Stats s;
  s.aToB.taken = 11;
  s.aToB.delivered = 12;
  s.bToA.dropped = 3;
  s.stalls = 2;
  // A's set rate equals its line rate while B's differs, so one text shows both forms: a bare rate
  // for A, and for B the rate with the note about its limit.
  s.rateA = s.setRateA = 57600;
  s.rateB = 57600;
  s.setRateB = 115200;
  std::string text = vcable::describe(s);
  EXPECT_NE(text.find("A>B: 11 bytes taken, 12 delivered"), std::string::npos) << text;
  EXPECT_NE(text.find("3 dropped"), std::string::npos) << text;
  EXPECT_NE(text.find("2 stalls"), std::string::npos) << text;
  EXPECT_NE(text.find("last bit rates A 57600, B 57600 (set 115200, above its limit)"), std::string::npos)
      << text;
}

}  // namespace
