// SPDX-License-Identifier: GPL-2.0-or-later
// Two real endpoints, each in its own process with its own copy of the
// driver, joined by the simulated crossed cable: packets both ways, every
// byte checked, including the sizes at the edges and packets whose end mark
// looks like the synchronisation value.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/shared.h"
#include "engine/session.h"
#include "link/parallel.h"
#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Packet {
  PacketHeader h;
  std::vector<uint8_t> data;
};

// Packet i of a conversation, the same on both sides. Direction 0 is Local's
// command, 1 Remote's answer.
Packet packetof(int i, int dir) {
  static const int lens[] = {0, 1, 499, 2, 13, 498, 100, 7, 250, 31};
  std::mt19937 rng(static_cast<unsigned>(i * 2 + dir + 1));
  Packet p;
  p.h.len = static_cast<int16_t>(lens[(i + dir) % 10]);
  p.h.cmd = static_cast<uint16_t>(rng() & 0xFF);
  p.h.value = static_cast<int16_t>(rng());
  p.h.seq = static_cast<int16_t>(i % 254 + 1);
  p.h.crc = static_cast<int32_t>(rng() & 0xFFFF);
  for (int k = 0; k < p.h.len; ++k) p.data.push_back(static_cast<uint8_t>(rng()));
  // Every third packet ends in a byte whose low nibble is 0xE: its end
  // mark is 0x11, the very value the next synchronisation looks for.
  if (i % 3 == 0) {
    if (p.data.empty()) {
      p.h.crc = static_cast<int32_t>(0xFFFFFFFEu);
    } else {
      p.data.back() = static_cast<uint8_t>((p.data.back() & 0xF0) | 0x0E);
    }
  }
  return p;
}

struct Stats {
  long syncfails = 0;
  long xferfails = 0;
  long repeats = 0;
};

// Sends p: synchronise and send until both succeed or the deadline passes.
bool sendone(const Packet& p, Clock::time_point deadline, Stats& st) {
  while (Clock::now() < deadline) {
    if (syncem() != MTRUE) {
      ++st.syncfails;
      continue;
    }
    if (putpar(p.h, p.data.data()) == MTRUE) return true;
    ++st.xferfails;
  }
  return false;
}

// Receives one packet the same way.
bool rcvone(Packet& p, Clock::time_point deadline, Stats& st) {
  uint8_t buf[MAXDATA];
  while (Clock::now() < deadline) {
    if (syncem() != MTRUE) {
      ++st.syncfails;
      continue;
    }
    if (getpar(p.h, buf) == MTRUE) {
      p.data.assign(buf, buf + p.h.len);
      return true;
    }
    ++st.xferfails;
  }
  return false;
}

bool same(const Packet& a, const Packet& b) { return a.h == b.h && a.data == b.data; }

// Remote's side of the conversation; the exit code of the child process.
// As in the packet exchange, Remote answers each command once and never
// repeats a send by itself; a command that comes again (its answer was
// lost) is answered again.
int remoteside(int count, int statsfd) {
  curmode = REMOTEMODE;
  if (openpar(0x378) != 0) return 10;
  const auto deadline = Clock::now() + std::chrono::seconds(240);
  Stats st;
  for (int next = 0; next < count;) {
    Packet got;
    if (!rcvone(got, deadline, st)) return 11;
    if (next > 0 && same(got, packetof(next - 1, 0))) {
      ++st.repeats;
      if (syncem() == MTRUE) (void)putpar(packetof(next - 1, 1).h, packetof(next - 1, 1).data.data());
      continue;
    }
    if (!same(got, packetof(next, 0))) return 12;
    const Packet answer = packetof(next, 1);
    if (syncem() == MTRUE) (void)putpar(answer.h, answer.data.data());
    ++next;
  }
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%ld %ld %ld", st.syncfails, st.xferfails, st.repeats);
  if (write(statsfd, line, static_cast<size_t>(n)) != n) return 14;
  return 0;
}

class CableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TANDEMO_LPT1", ("sim:" + (dir_ / "cable").string()).c_str(), 1);
    resetall();
  }
  void TearDown() override {
    resetall();
    unsetenv("TANDEMO_LPT1");
  }
  testsupport::TempDir tmp_{"tandemo-par"};  // a child made by fork leaves it to this process
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(CableTest, PacketsBothWaysArriveIntact) {
  constexpr int count = 120;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    _exit(remoteside(count, fds[1]));
  }
  close(fds[1]);

  curmode = LOCALMODE;
  ASSERT_EQ(openpar(0x378), 0);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(240);
  Stats st;
  long bytes = 0;
  int done = 0;
  uint8_t buf[MAXDATA];
  for (; done < count; ++done) {
    // Local drives the recovery: it sends its command again until the answer
    // comes (one receive attempt per send).
    const Packet cmd = packetof(done, 0);
    Packet answer;
    bool answered = false;
    while (!answered && Clock::now() < deadline) {
      if (!sendone(cmd, deadline, st)) break;
      answered = syncem() == MTRUE && getpar(answer.h, buf) == MTRUE;
      if (!answered) ++st.repeats;
    }
    if (!answered) break;
    answer.data.assign(buf, buf + answer.h.len);
    if (!same(answer, packetof(done, 1))) break;
    bytes += 2 * HEADERSIZE + cmd.h.len + answer.h.len;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (done < count) kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  char line[64] = {};
  const ssize_t n = read(fds[0], line, sizeof line - 1);
  close(fds[0]);
  EXPECT_EQ(done, count) << "conversation stopped at packet " << done;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::printf(
      "%d exchanges, %ld image bytes in %.2f s (%.0f bytes/s); failed syncs/transfers/exchanges: "
      "Local %ld/%ld/%ld, Remote %s\n",
      done, bytes, secs, static_cast<double>(bytes) / secs, st.syncfails, st.xferfails, st.repeats,
      n > 0 ? line : "?");
}

TEST_F(CableTest, SyncWithNoOneAtTheOtherEndGivesUp) {
  for (const int side : {LOCALMODE, REMOTEMODE}) {
    curmode = side;
    // A cable of its own each time: one end's 0x11 stays on the lines after it.
    setenv("TANDEMO_LPT1", ("sim:" + (dir_ / ("alone" + std::to_string(side))).string()).c_str(), 1);
    ASSERT_EQ(openpar(0x378), 0);
    parlongms = 100;
    const auto t0 = Clock::now();
    EXPECT_EQ(syncem(), 1) << side;
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
    PacketHeader h;
    uint8_t data[MAXDATA];
    EXPECT_EQ(getpar(h, data), MFALSE);
    resetparallel();
  }
}

}  // namespace
