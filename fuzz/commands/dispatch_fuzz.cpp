// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz/commands/dispatch_fuzz.cpp - see dispatch_fuzz.h.
#include "fuzz/commands/dispatch_fuzz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "commands/cmdstate.h"
#include "commands/codes.h"
#include "commands/xfer.h"
#include "config/shared.h"
#include "link/ext.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/serial.h"
#include "platform/fs.h"
#include "platform/pm.h"
#include "platform/stop.h"
#include "remote/fsprim.h"
#include "remote/loop.h"

namespace fs = std::filesystem;

namespace {

struct Record {
  int cmd = 0;
  int16_t value = 0;
  std::vector<uint8_t> data;
};

// The harness's state, in one place.
struct Harness {
  bool ready = false;
  fs::path root, drive, outside;
  int portfd = -1;               // /dev/null, standing in for the port
  std::deque<Record> queue;      // packets still to come from Local
  std::vector<uint8_t> pending;  // bytes of the packet a handler is reading
  size_t pendpos = 0;
  std::vector<uint8_t> answers;  // every byte Remote wrote
  int answercount = 0;
  bool extended = false;  // the input switched the link extensions on
  plat::StopFlag stop;
};
Harness hs;
pm::Headless quiet;

constexpr const char* CANARY = "outside the sandbox\n";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A record as the sender would have produced it.
Record cook(Record r) {
  if (r.cmd != CMDFUZZ_PACKED) return r;
  r.cmd = FILE_DATA;
  const int n = static_cast<int>(std::min<size_t>(r.data.size(), XFERBLOCK));
  r.value = static_cast<int16_t>(n);
  if (n == 0) {
    r.data.clear();
    return r;
  }
  int csize = 0;
  const uint8_t* out = packblock(r.data.data(), n, csize);
  check(out != nullptr && csize > 0 && csize < MAXDATA);
  r.data.assign(out, out + csize);
  return r;
}

std::deque<Record> parse(const uint8_t* in, size_t size) {
  std::deque<Record> q;
  size_t i = 0;
  while (i + 5 <= size) {
    Record r;
    r.cmd = in[i];
    r.value = static_cast<int16_t>(in[i + 1] | (in[i + 2] << 8));
    size_t len = static_cast<size_t>(in[i + 3] | (in[i + 4] << 8)) % MAXDATA;
    i += 5;
    len = std::min(len, size - i);
    r.data.assign(in + i, in + i + len);
    i += len;
    q.push_back(cook(std::move(r)));
  }
  return q;
}

// Frames the next record of the queue onto the line, stamped with the number
// Remote expects; false when no packet is left.
bool nextonline() {
  if (hs.queue.empty()) return false;
  Record r = std::move(hs.queue.front());
  hs.queue.pop_front();
  PacketHeader h;
  h.len = static_cast<int16_t>(r.data.size());
  h.cmd = static_cast<int16_t>(r.cmd);
  h.value = r.value;
  h.seq = static_cast<int16_t>(remseq);
  h.crc = 0;
  compcrc(h, r.data.data());
  hs.pending.assign(HEADERSIZE, 0);
  h.tobytes(hs.pending.data());
  hs.pending.insert(hs.pending.end(), r.data.begin(), r.data.end());
  hs.pendpos = 0;
  return true;
}

long lineread(int, uint8_t* buf, size_t n, int ms) {
  // A read that does not wait takes only what is on the line already: the
  // next packet is Local's to send when Remote waits for it.
  if (hs.pendpos >= hs.pending.size() && ms == 0) return 0;
  if (hs.pendpos >= hs.pending.size() && !nextonline()) {
    // Local has nothing more to say: the waiting handler is stopped.
    hs.stop->store(true);
    return 0;
  }
  const size_t k = std::min(n, hs.pending.size() - hs.pendpos);
  std::memcpy(buf, hs.pending.data() + hs.pendpos, k);
  hs.pendpos += k;
  return static_cast<long>(k);
}

long linewrite(int, const uint8_t* buf, size_t n, int) {
  hs.answers.insert(hs.answers.end(), buf, buf + n);
  return static_cast<long>(n);
}

const ComOps lineops{lineread, linewrite};

// Every byte Remote wrote forms intact packets: a header, len 0..499 data
// bytes, a checksum that holds.
void checkanswers() {
  size_t off = 0;
  hs.answercount = 0;
  while (off < hs.answers.size()) {
    check(off + HEADERSIZE <= hs.answers.size());
    PacketHeader h = PacketHeader::frombytes(&hs.answers[off]);
    // With the link extensions the answers may be long stream packets.
    check(h.len >= 0 && h.len <= (hs.extended ? EXTMAXDATA : MAXDATA - 1));
    check(h.cmd <= 0xFF);
    check(off + HEADERSIZE + static_cast<size_t>(h.len) <= hs.answers.size());
    check(chkcrc(h, &hs.answers[off + HEADERSIZE]) == MTRUE);
    off += HEADERSIZE + static_cast<size_t>(h.len);
    ++hs.answercount;
  }
}

void writefile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// The drive's small tree, rebuilt for each input so that every run starts alike.
void buildtree() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(hs.drive, ec)) fs::remove_all(e.path(), ec);
  fs::create_directory(hs.drive / "BASE", ec);
  fs::create_directory(hs.drive / "DIR1", ec);
  fs::create_directory(hs.drive / "EMPTY", ec);
  writefile(hs.drive / "A.TXT", "first line\r\nsecond line\r\n");
  std::string big;
  for (int k = 0; k < 1500; ++k) big += static_cast<char>("tandemo "[k % 8] + (k / 97) % 3);
  writefile(hs.drive / "BIG.DAT", big);
  writefile(hs.drive / "DIR1" / "B.TXT", "b\n");
}

// No input may leave a symbolic link in the drive or touch the canary.
void checksandbox() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(hs.drive, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    check(!it->is_symlink());
  }
  std::ifstream f(hs.outside / "CANARY.TXT", std::ios::binary);
  char text[64] = {};
  f.read(text, sizeof text - 1);
  check(std::strcmp(text, CANARY) == 0);
  int n = 0;
  for (const auto& e : fs::directory_iterator(hs.outside, ec)) {
    (void)e;
    ++n;
  }
  check(n == 1);
  for (char l = 'A'; l <= 'Z'; ++l) check(plat::drivedir(l) == (l == 'C' ? hs.drive.string() : ""));
}

// True when a descriptor of the process is open on something under the
// drive: once Remote's state is reset, that is a leak.
bool fdondrive() {
  const std::string prefix = hs.drive.string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (target.string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Remote's state as after an accepted connection, C: the sandbox.
void freshremote() {
  resetloop();
  resetpacket();
  resetfsprim();
  resetshared();
  plat::resetfs();
  plat::setdrivemap('C', hs.drive.string());
  plat::setdefaultdisk(3);
  plat::setcurrentdir("C:\\");
  curmode = REMOTEMODE;
  basedir = "C:\\BASE";
  getcwdir();
  linkpauses = LinkPauses{0, 0};
  txmeth = TXCOM;
  xhand = hs.portfd;
  remseq = 1;  // as the accepted connection request leaves it
  extreset();
  hs.extended = false;
  setcomops(&lineops);
  quiet.clear();
  pm::setfacade(&quiet);
}

}  // namespace

bool cmdfuzz_setup(const std::string& root) {
  unsetenv("TANDEMO_DRIVES");
  hs.root = fs::path(root);
  hs.drive = hs.root / "c";
  hs.outside = hs.root / "outside";
  std::error_code ec;
  if (!fs::is_directory(hs.root, ec) || fs::is_symlink(hs.root, ec)) return false;
  fs::create_directory(hs.drive, ec);
  fs::create_directory(hs.outside, ec);
  hs.drive = fs::canonical(hs.drive, ec);
  if (ec) return false;
  hs.outside = fs::canonical(hs.outside, ec);
  if (ec) return false;
  writefile(hs.outside / "CANARY.TXT", CANARY);
  // The port: a descriptor of our own on /dev/null, well above the usual ones.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  hs.portfd = ::fcntl(null, F_DUPFD_CLOEXEC, 900);
  ::close(null);
  if (hs.portfd < 0) return false;
  hs.stop = plat::makestopflag();
  quiet.defaultanswer(MBID_CANCEL);
  freshremote();
  // The path layer keeps ".." at the drive's root and knows no other drive.
  std::string lin;
  if (plat::tolinux("C:\\..\\..\\..\\outside\\CANARY.TXT", lin) != plat::NO_ERROR) return false;
  if (lin != (hs.drive / "outside" / "CANARY.TXT").string()) return false;
  if (plat::tolinux("..\\..\\x", lin) != plat::NO_ERROR || lin != (hs.drive / "x").string()) return false;
  if (plat::tolinux("D:\\x", lin) == plat::NO_ERROR) return false;
  hs.ready = true;
  return true;
}

extern "C" int cmdfuzz_dispatch(const uint8_t* in, size_t size) {
  check(hs.ready);
  if (size > 16384) return 0;
  freshremote();
  buildtree();
  hs.queue = parse(in, size);
  hs.pending.clear();
  hs.pendpos = 0;
  hs.answers.clear();
  hs.stop->store(false);
  {
    plat::StopScope scope(hs.stop);
    while (!hs.queue.empty() && !hs.stop->load()) {
      Record r = std::move(hs.queue.front());
      hs.queue.pop_front();
      if (r.cmd == CMDFUZZ_EXTENDED) {
        LinkExt e;
        e.on = true;
        e.zstd = (r.value & 1) != 0;
        e.stamps = e.xattrs = e.resume = e.batch = true;
        e.bases = e.lists = true;
        e.window = 16;
        e.maxblock = EXTMAXBLOCK;
        extapply(e);
        hs.extended = true;
        continue;
      }
      // The packet as the acceptance leaves it: exactly 500 bytes, the data,
      // a NUL, then whatever the buffer held before.
      std::unique_ptr<uint8_t[]> buf(new uint8_t[RCVBUFSIZE]);
      std::memset(buf.get(), 0xA5, RCVBUFSIZE);
      if (!r.data.empty()) std::memcpy(buf.get(), r.data.data(), r.data.size());
      buf[r.data.size()] = 0;
      bumpseq();
      const int rc = redispatch(r.cmd, r.value, buf.get(), static_cast<int16_t>(r.data.size()));
      if (rc >= 0) break;  // Remote's loop ends here
    }
  }
  checkanswers();
  // Close what the handlers left open before the next tree is built.
  resetloop();
  checksandbox();
  check(!fdondrive());
  if (xhand < 0) xhand = hs.portfd;  // LO_DISCONNECT closed the port: the number stays on /dev/null
  return 0;
}

int cmdfuzz_answers() { return hs.answercount; }

void cmdfuzz_teardown() {
  resetloop();
  setcomops(nullptr);
  xhand = -1;
  txmeth = 0;
  pm::setfacade(nullptr);
  plat::resetfs();
  resetshared();
  resetpacket();
  hs.ready = false;
}

#ifndef CMDFUZZ_REPLAY
#include <cstdio>

namespace {
std::string madesandbox;  // a sandbox this process made itself, removed at exit
void removesandbox() {
  std::error_code ec;
  if (!madesandbox.empty()) fs::remove_all(madesandbox, ec);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The dispatcher deletes and writes what the input names: never as root.
  if (::geteuid() == 0) {
    std::fprintf(stderr, "commands_dispatch_fuzz: refusing to run as root\n");
    std::abort();
  }
  std::string root;
  if (const char* env = std::getenv("CMDFUZZ_SANDBOX")) {
    root = env;
  } else {
    char tmpl[] = "/tmp/cmdfuzz.XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    root = tmpl;
    madesandbox = root;
    std::atexit(removesandbox);
  }
  if (!cmdfuzz_setup(root)) {
    std::fprintf(stderr, "commands_dispatch_fuzz: the sandbox %s is not safe\n", root.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) { return cmdfuzz_dispatch(in, size); }
#endif
