// SPDX-License-Identifier: GPL-2.0-or-later
// platform/port.cpp - the kinds of port behind one interface (see port.h):
// ttys, TCP and UNIX sockets, FIFO pairs, telnet COM-PORT-OPTION.
#include "platform/port.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/stop.h"
#include "platform/threads.h"
#include "platform/tty.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int SLICEMS = 100;
// A connection attempt at open, and each one later, waits this long at most.
constexpr int CONNECTMS = 3000;
// Between two connection attempts to a peer that is not there.
constexpr int RECONNECTMS = 500;
// How long the telnet server has to answer a rate or the option itself.
constexpr int ANSWERMS = 3000;

// ---- the device text ------------------------------------------------------------

bool portnumber(const std::string& s, int& out) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  out = std::stoi(s);
  return out >= 1 && out <= 65535;
}

// "HOST:PORT" (HOST may be "[v6 address]"); host may be left out when
// optionalhost. "" or why not.
std::string hostport(const std::string& rest, const std::string& form, bool optionalhost, std::string& host,
                     int& port) {
  const size_t colon = rest.rfind(':');
  std::string h = colon == std::string::npos ? std::string() : rest.substr(0, colon);
  const std::string p = colon == std::string::npos ? rest : rest.substr(colon + 1);
  if (colon == std::string::npos && !optionalhost) return form + " wants a host and a port";
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty() && !optionalhost) return form + " wants a host and a port";
  if (!portnumber(p, port)) return form + ": the port is a number from 1 to 65535, not '" + p + "'";
  host = h;
  return {};
}

// ---- the ports of other kinds than tty -----------------------------------------

enum : uint8_t {
  SE = 240,
  SB = 250,
  WILL = 251,
  WONT = 252,
  DO = 253,
  DONT = 254,
  IAC = 255,
};
enum : uint8_t { OPT_BINARY = 0, OPT_SGA = 3, OPT_COMPORT = 44 };
// COM-PORT-OPTION commands, client to server; the server answers with +100.
enum : uint8_t {
  CP_SETBAUD = 1,
  CP_SETDATASIZE = 2,
  CP_SETPARITY = 3,
  CP_SETSTOPSIZE = 4,
  CP_SETCONTROL = 5
};
constexpr uint8_t CP_SERVER = 100;

// The telnet side of an rfc2217 port: where the reader is in the stream and
// what each side has agreed to.
struct Telnet {
  enum class At { Data, Iac, Verb, Sb, SbIac } at = At::Data;
  uint8_t verb = 0;
  std::vector<uint8_t> sb;
  // Per option: 0 off, 1 asked, 2 on; refused options are answered once.
  std::array<uint8_t, 256> us{};
  std::array<uint8_t, 256> him{};
  bool comportrefused = false;
  long lastrate = 0;         // the rate the server said its port runs at
  unsigned rateanswers = 0;  // answers to SET-BAUDRATE so far
};

struct Port {
  DeviceParts parts;
  int h = -1;         // the handle: the peer's socket moved onto it, or /dev/null
  int listenfd = -1;  // the listening kinds
  int writefd = -1;   // pipe: PATH.in
  bool peer = false;
  Clock::time_point nextattempt{};
  long rate = 57600;
  bool rtscts = true;
  std::string madesocket;  // unix-listen: the socket file this port made
  std::string problem;     // connecting kinds: why the last attempt failed ("" it did not)
  Telnet tn;
  std::deque<uint8_t> in;  // rfc2217: data taken out of the telnet stream, not yet read
};

std::mutex tablelock;
std::map<int, std::shared_ptr<Port>> table;
std::vector<int> retired;  // handles closed, kept on /dev/null until the next open

std::shared_ptr<Port> find(int h) {
  std::lock_guard<std::mutex> g(tablelock);
  const auto it = table.find(h);
  return it == table.end() ? nullptr : it->second;
}

std::mutex overridelock;
std::map<std::string, std::string> overrides;

bool listening(DeviceKind k) { return k == DeviceKind::TcpListen || k == DeviceKind::UnixListen; }

int leftms(Clock::time_point end) {
  const auto l = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
  return l > 0 ? static_cast<int>(l) : 0;
}

// Waits until fd is ready for events, at most ms, watching for a stop
// request. 1 ready (or hung up), 0 timed out or stopped, -1 error.
int waitfd(int fd, short events, int ms) {
  const auto end = Clock::now() + milliseconds(ms);
  for (;;) {
    if (stoprequested()) return 0;
    const int left = leftms(end);
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, left < SLICEMS ? left : SLICEMS);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
    if (left == 0) return 0;
  }
}

// Points the handle at /dev/null (between peers, and once closed).
void tonull(int h) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  (void)::dup3(null, h, O_CLOEXEC);
  ::close(null);
}

std::string errtext(int e) { return std::strerror(e); }

// The addresses of host:port, for connecting or (passive) listening.
addrinfo* resolve(const std::string& host, int port, bool passive, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (r != 0) {
    why = "cannot resolve " + (host.empty() ? std::string("the address") : host) + ": " + ::gai_strerror(r);
    errno = r == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return nullptr;
  }
  return res;
}

bool unixaddress(const std::string& path, sockaddr_un& a, std::string& why) {
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    why = "the socket path is longer than " + std::to_string(sizeof a.sun_path - 1) + " bytes";
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// One non-blocking connect to addr, bounded by ms. The socket, or -1 (errno kept).
int connectone(int family, const sockaddr* addr, socklen_t len, int ms) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, addr, len) != 0) {
    if (errno != EINPROGRESS) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    if (waitfd(fd, POLLOUT, ms) != 1) {
      ::close(fd);
      errno = ETIMEDOUT;
      return -1;
    }
    int err = 0;
    socklen_t el = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
      ::close(fd);
      errno = err != 0 ? err : errno;
      return -1;
    }
  }
  if (family != AF_UNIX) {
    // Packets are small and each is waited for: no coalescing.
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Connects to the peer the parts name, within ms. The socket, or -1 with why.
int connectpeer(const DeviceParts& s, int ms, std::string& why) {
  if (s.kind == DeviceKind::Unix) {
    sockaddr_un a;
    if (!unixaddress(s.path, a, why)) return -1;
    const int fd = connectone(AF_UNIX, reinterpret_cast<sockaddr*>(&a), sizeof a, ms);
    if (fd < 0) why = errtext(errno);
    return fd;
  }
  addrinfo* res = resolve(s.host, s.port, false, why);
  if (res == nullptr) return -1;
  int fd = -1;
  int e = ECONNREFUSED;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = connectone(ai->ai_family, ai->ai_addr, ai->ai_addrlen, ms);
    if (fd < 0) e = errno;
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    why = errtext(e);
    errno = e;
  }
  return fd;
}

// The listening socket of a listening kind, or -1 with why.
int listenon(const DeviceParts& s, std::string& made, std::string& why) {
  if (s.kind == DeviceKind::UnixListen) {
    sockaddr_un a;
    if (!unixaddress(s.path, a, why)) return -1;
    struct stat st {};
    if (::lstat(s.path.c_str(), &st) == 0) {
      // A socket left behind by a program that ended is taken over; one that
      // answers is in use, and any other file is never removed.
      if (!S_ISSOCK(st.st_mode)) {
        why = s.path + " exists and is no socket";
        errno = EEXIST;
        return -1;
      }
      const int probe = connectone(AF_UNIX, reinterpret_cast<sockaddr*>(&a), sizeof a, 500);
      if (probe >= 0) {
        ::close(probe);
        why = "another program listens on " + s.path;
        errno = EADDRINUSE;
        return -1;
      }
      (void)::unlink(s.path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
      const int e = errno;
      why = errtext(e);
      if (fd >= 0) ::close(fd);
      errno = e;
      return -1;
    }
    made = s.path;
    return fd;
  }
  addrinfo* res = resolve(s.host, s.port, true, why);
  if (res == nullptr) return -1;
  int fd = -1;
  int e = EADDRNOTAVAIL;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      e = errno;
      continue;
    }
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
      e = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    why = errtext(e);
    errno = e;
  }
  return fd;
}

// Writes all of buf to the current peer within ms: the count written;
// broken (when given) tells whether the peer has gone.
long sendall(Port& p, const uint8_t* buf, size_t n, int ms, bool* broken = nullptr) {
  const auto end = Clock::now() + milliseconds(ms);
  const int fd = p.parts.kind == DeviceKind::Pipe ? p.writefd : p.h;
  const bool sock = p.parts.kind != DeviceKind::Pipe;
  size_t done = 0;
  while (done < n) {
    const ssize_t r = sock ? ::send(fd, buf + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                           : ::write(fd, buf + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) {
      if (broken != nullptr) *broken = true;
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (leftms(end) == 0 || waitfd(fd, POLLOUT, leftms(end)) != 1) break;
  }
  return static_cast<long>(done);
}

// ---- telnet -----------------------------------------------------------------------

void tnsend(Port& p, std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> b(bytes);
  (void)sendall(p, b.data(), b.size(), 1000);
}

// A COM-PORT-OPTION command with its value (bytes 0xFF doubled).
void cpsend(Port& p, uint8_t cmd, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> b{IAC, SB, OPT_COMPORT, cmd};
  for (uint8_t v : value) {
    b.push_back(v);
    if (v == IAC) b.push_back(IAC);
  }
  b.push_back(IAC);
  b.push_back(SE);
  (void)sendall(p, b.data(), b.size(), 1000);
}

void cpsetrate(Port& p, long rate) {
  const auto r = static_cast<uint32_t>(rate);
  cpsend(p, CP_SETBAUD,
         {static_cast<uint8_t>(r >> 24), static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8),
          static_cast<uint8_t>(r)});
}

bool weoffer(uint8_t opt) { return opt == OPT_BINARY || opt == OPT_SGA || opt == OPT_COMPORT; }
bool wetake(uint8_t opt) { return opt == OPT_BINARY || opt == OPT_SGA; }

// The answer to DO, DONT, WILL or WONT opt, each state change answered once.
void negotiate(Port& p, uint8_t verb, uint8_t opt) {
  Telnet& t = p.tn;
  switch (verb) {
    case DO:
      if (weoffer(opt)) {
        if (t.us[opt] == 0) tnsend(p, {IAC, WILL, opt});
        t.us[opt] = 2;
      } else if (t.us[opt] != 3) {
        tnsend(p, {IAC, WONT, opt});
        t.us[opt] = 3;
      }
      break;
    case DONT:
      if (opt == OPT_COMPORT) t.comportrefused = true;
      if (t.us[opt] == 1 || t.us[opt] == 2) tnsend(p, {IAC, WONT, opt});
      t.us[opt] = 3;
      break;
    case WILL:
      if (wetake(opt)) {
        if (t.him[opt] == 0) tnsend(p, {IAC, DO, opt});
        t.him[opt] = 2;
      } else if (t.him[opt] != 3) {
        tnsend(p, {IAC, DONT, opt});
        t.him[opt] = 3;
      }
      break;
    case WONT:
      if (t.him[opt] == 1 || t.him[opt] == 2) tnsend(p, {IAC, DONT, opt});
      t.him[opt] = 3;
      break;
    default: break;
  }
}

void subnegotiation(Port& p) {
  const std::vector<uint8_t>& s = p.tn.sb;
  if (s.size() < 2 || s[0] != OPT_COMPORT) return;
  if (s[1] == CP_SERVER + CP_SETBAUD && s.size() >= 6) {
    p.tn.lastrate = static_cast<long>(static_cast<uint32_t>(s[2]) << 24 | static_cast<uint32_t>(s[3]) << 16 |
                                      static_cast<uint32_t>(s[4]) << 8 | s[5]);
    ++p.tn.rateanswers;
  }
  // The other answers and the server's notifications (line and modem
  // state) carry nothing the link needs.
}

// Takes the telnet commands out of what was read; the data go to p.in.
void tnreceive(Port& p, const uint8_t* b, size_t n) {
  Telnet& t = p.tn;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = b[i];
    switch (t.at) {
      case Telnet::At::Data:
        if (c == IAC) t.at = Telnet::At::Iac;
        else p.in.push_back(c);
        break;
      case Telnet::At::Iac:
        if (c == IAC) {
          p.in.push_back(IAC);
          t.at = Telnet::At::Data;
        } else if (c >= WILL && c <= DONT) {
          t.verb = c;
          t.at = Telnet::At::Verb;
        } else if (c == SB) {
          t.sb.clear();
          t.at = Telnet::At::Sb;
        } else {
          t.at = Telnet::At::Data;  // NOP, GA and the like
        }
        break;
      case Telnet::At::Verb:
        negotiate(p, t.verb, c);
        t.at = Telnet::At::Data;
        break;
      case Telnet::At::Sb:
        if (c == IAC) t.at = Telnet::At::SbIac;
        else if (t.sb.size() < 64) t.sb.push_back(c);
        break;
      case Telnet::At::SbIac:
        if (c == IAC) {
          if (t.sb.size() < 64) t.sb.push_back(IAC);
          t.at = Telnet::At::Sb;
        } else {
          if (c == SE) subnegotiation(p);
          t.at = Telnet::At::Data;
        }
        break;
    }
  }
}

// A new telnet connection: binary both ways, no go-ahead, the COM-PORT
// option, and the remote port set as this side's is.
void tnstart(Port& p) {
  p.tn = Telnet{};
  p.in.clear();
  tnsend(p, {IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY, IAC, WILL, OPT_SGA, IAC, DO, OPT_SGA, IAC, WILL,
             OPT_COMPORT});
  p.tn.us[OPT_BINARY] = p.tn.us[OPT_SGA] = p.tn.us[OPT_COMPORT] = 1;
  p.tn.him[OPT_BINARY] = p.tn.him[OPT_SGA] = 1;
  cpsetrate(p, p.rate);
  cpsend(p, CP_SETDATASIZE, {8});
  cpsend(p, CP_SETPARITY, {1});                                        // none
  cpsend(p, CP_SETSTOPSIZE, {1});                                      // one
  cpsend(p, CP_SETCONTROL, {static_cast<uint8_t>(p.rtscts ? 3 : 1)});  // hardware, or none
}

// ---- peers ------------------------------------------------------------------------

void install(Port& p, int fd) {
  (void)::dup3(fd, p.h, O_CLOEXEC);
  ::close(fd);
  p.peer = true;
  if (p.parts.kind == DeviceKind::Rfc2217) tnstart(p);
}

void detach(Port& p) {
  if (p.parts.kind == DeviceKind::Pipe) return;
  tonull(p.h);
  p.peer = false;
  p.in.clear();
  p.nextattempt = Clock::now() + milliseconds(RECONNECTMS);
}

// Finds a peer before end: connects again, or takes the next one that
// connects. True when there is one.
bool attach(Port& p, Clock::time_point end) {
  if (p.peer || p.parts.kind == DeviceKind::Pipe) return true;
  while (!stoprequested()) {
    if (listening(p.parts.kind)) {
      if (waitfd(p.listenfd, POLLIN, leftms(end)) != 1) return false;
      const int fd = ::accept4(p.listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        if (p.parts.kind == DeviceKind::TcpListen) {
          const int one = 1;
          (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        install(p, fd);
        return true;
      }
      if (leftms(end) == 0) return false;
      continue;
    }
    if (Clock::now() >= p.nextattempt) {
      const int ms = leftms(end);
      const int fd = connectpeer(p.parts, ms < CONNECTMS ? (ms > 0 ? ms : 1) : CONNECTMS, p.problem);
      p.nextattempt = Clock::now() + milliseconds(RECONNECTMS);
      if (fd >= 0) {
        p.problem.clear();
        install(p, fd);
        return true;
      }
    }
    const int wait = std::min(leftms(end), leftms(p.nextattempt));
    if (leftms(end) == 0) return false;
    if (!pause(wait > 0 ? wait : 1)) return false;
  }
  return false;
}

// A listening port with a peer turns away anyone else who connects: one
// peer at a time. A peer that has hung up (what it sent still unread) makes
// way for the new one.
void turnaway(Port& p) {
  if (!listening(p.parts.kind) || !p.peer) return;
  pollfd q{p.listenfd, POLLIN, 0};
  if (::poll(&q, 1, 0) != 1) return;
  pollfd cur{p.h, POLLRDHUP, 0};
  if (::poll(&cur, 1, 0) == 1 && (cur.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    detach(p);
    (void)attach(p, Clock::now());
    return;
  }
  const int fd = ::accept4(p.listenfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Reads what is there now into buf (raw kinds) or through telnet into p.in.
// The count of raw bytes, 0 for telnet bytes or nothing yet, -1 the peer has gone.
long takein(Port& p, uint8_t* buf, size_t n) {
  uint8_t tmp[4096];
  const bool telnet = p.parts.kind == DeviceKind::Rfc2217;
  const ssize_t r = ::read(p.h, telnet ? tmp : buf, telnet ? sizeof tmp : n);
  if (r > 0) {
    if (!telnet) return r;
    tnreceive(p, tmp, static_cast<size_t>(r));
    return 0;
  }
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;
}

long sockread(Port& p, uint8_t* buf, size_t n, int ms) {
  size_t got = 0;
  auto end = Clock::now() + milliseconds(ms);
  while (got < n) {
    if (!p.in.empty()) {
      while (got < n && !p.in.empty()) {
        buf[got++] = p.in.front();
        p.in.pop_front();
      }
      end = Clock::now() + milliseconds(ms);
      continue;
    }
    if (stoprequested()) break;
    if (!attach(p, end)) break;
    turnaway(p);
    const int w = waitfd(p.h, POLLIN, leftms(end));
    if (w < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (w == 0) break;
    const long r = takein(p, buf + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
      end = Clock::now() + milliseconds(ms);
    } else if (r < 0) {
      // The peer has gone: the next one is waited for within the time left.
      detach(p);
    }
  }
  return static_cast<long>(got);
}

long sockwrite(Port& p, const uint8_t* buf, size_t n, int ms) {
  const auto end = Clock::now() + milliseconds(ms);
  if (!attach(p, end)) return 0;
  turnaway(p);
  if (p.parts.kind != DeviceKind::Rfc2217) {
    bool broken = false;
    const long r = sendall(p, buf, n, leftms(end), &broken);
    if (broken) detach(p);
    return r;
  }
  // Telnet: the byte 0xFF is sent twice. The count is of the bytes given
  // that went out whole.
  std::vector<uint8_t> b;
  b.reserve(n + 16);
  for (size_t i = 0; i < n; ++i) {
    b.push_back(buf[i]);
    if (buf[i] == IAC) b.push_back(IAC);
  }
  bool broken = false;
  const long r = sendall(p, b.data(), b.size(), leftms(end), &broken);
  if (broken) detach(p);
  if (r < 0) return -1;
  if (static_cast<size_t>(r) == b.size()) return static_cast<long>(n);
  size_t whole = 0, at = 0;
  for (size_t i = 0; i < n; ++i) {
    at += buf[i] == IAC ? 2 : 1;
    if (at > static_cast<size_t>(r)) break;
    whole = i + 1;
  }
  return static_cast<long>(whole);
}

// Telnet: waits for the server to say which rate its port runs at after a
// SET-BAUDRATE, reading (and keeping) data meanwhile. True with its answer.
bool rateanswer(Port& p, unsigned before, long& rate) {
  const auto end = Clock::now() + milliseconds(ANSWERMS);
  while (p.tn.rateanswers == before && !p.tn.comportrefused) {
    if (!p.peer || leftms(end) == 0) return false;
    const int w = waitfd(p.h, POLLIN, leftms(end));
    if (w != 1) return false;
    uint8_t none[1];
    if (takein(p, none, 0) < 0) {
      detach(p);
      return false;
    }
  }
  rate = p.tn.lastrate;
  return p.tn.rateanswers != before;
}

// Telnet: asks the server for rate; 0 when its port runs at it afterwards.
int tnsetrate(Port& p, long rate) {
  if (!p.peer) return -1;
  // What was written goes out at the rate before (as far as this side can
  // tell: the socket has handed it over).
  for (int i = 0; i < 100; ++i) {
    int queued = 0;
    if (::ioctl(p.h, SIOCOUTQ, &queued) != 0 || queued == 0) break;
    (void)pause(10);
  }
  const unsigned before = p.tn.rateanswers;
  cpsetrate(p, rate);
  long got = 0;
  if (!rateanswer(p, before, got) || got != rate) {
    errno = EINVAL;
    return -1;
  }
  p.rate = rate;
  return 0;
}

int opensocketport(const DeviceParts& s, int baud, bool rtscts, std::string& why) {
  auto p = std::make_shared<Port>();
  p->parts = s;
  p->rate = baud;
  p->rtscts = rtscts;
  if (s.kind == DeviceKind::Pipe) {
    // Both FIFOs are opened for reading and writing, so neither open waits
    // for the other program and neither end ever reads as closed.
    const std::string names[2] = {s.path + ".out", s.path + ".in"};
    int fds[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      struct stat st {};
      if (::stat(names[i].c_str(), &st) != 0) {
        const int e = errno;
        why = names[i] + ": " + errtext(e);
        if (fds[0] >= 0) ::close(fds[0]);
        errno = e;
        return -1;
      }
      if (!S_ISFIFO(st.st_mode)) {
        why = names[i] + " is no FIFO (mkfifo makes one)";
        if (fds[0] >= 0) ::close(fds[0]);
        errno = EINVAL;
        return -1;
      }
      fds[i] = ::open(names[i].c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fds[i] < 0) {
        const int e = errno;
        why = names[i] + ": " + errtext(e);
        if (fds[0] >= 0) ::close(fds[0]);
        errno = e;
        return -1;
      }
    }
    p->h = fds[0];
    p->writefd = fds[1];
    p->peer = true;
  } else {
    p->h = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (p->h < 0) {
      why = errtext(errno);
      return -1;
    }
    if (listening(s.kind)) {
      p->listenfd = listenon(s, p->madesocket, why);
      if (p->listenfd < 0) {
        const int e = errno;
        ::close(p->h);
        errno = e;
        return -1;
      }
    } else {
      // A name that does not resolve is no port; a peer that is not there
      // yet is a line whose other end is off: it is tried again and again.
      if (s.kind != DeviceKind::Unix) {
        addrinfo* res = resolve(s.host, s.port, false, why);
        if (res == nullptr) {
          const int e = errno;
          ::close(p->h);
          errno = e;
          return -1;
        }
        ::freeaddrinfo(res);
      }
      const int fd = connectpeer(s, CONNECTMS, p->problem);
      p->nextattempt = Clock::now() + milliseconds(RECONNECTMS);
      if (fd >= 0) {
        p->problem.clear();
        install(*p, fd);
      }
      if (fd >= 0 && s.kind == DeviceKind::Rfc2217) {
        // The server must take the option: its answer to the rate says so.
        long rate = 0;
        if (!rateanswer(*p, 0, rate)) {
          why = p->tn.comportrefused ? "the server refuses the COM-PORT-OPTION (RFC 2217)"
                                     : "the server does not answer as an RFC 2217 server";
          ::close(p->h);
          errno = EPROTO;
          return -1;
        }
      }
    }
  }
  std::lock_guard<std::mutex> g(tablelock);
  table[p->h] = p;
  return p->h;
}

}  // namespace

std::string parsedevice(const std::string& text, DeviceParts& out) {
  // Each kind's word, longest first where one begins another.
  struct Word {
    const char* word;
    DeviceKind kind;
    const char* form;  // HOST:PORT kinds; nullptr for PATH kinds
    const char* pathwhy;
  };
  static const Word WORDS[] = {
      {"tcp-listen:", DeviceKind::TcpListen, "tcp-listen:[HOST:]PORT", nullptr},
      {"tcp:", DeviceKind::Tcp, "tcp:HOST:PORT", nullptr},
      {"rfc2217:", DeviceKind::Rfc2217, "rfc2217:HOST:PORT", nullptr},
      {"unix-listen:", DeviceKind::UnixListen, nullptr, "unix-listen:PATH wants the path of the socket"},
      {"unix:", DeviceKind::Unix, nullptr, "unix:PATH wants the path of the socket"},
      {"pipe:", DeviceKind::Pipe, nullptr, "pipe:PATH wants the path of the FIFOs PATH.in and PATH.out"},
  };
  DeviceParts s;
  std::string why;
  const Word* w = nullptr;
  for (const Word& c : WORDS)
    if (text.compare(0, std::strlen(c.word), c.word) == 0) {
      w = &c;
      break;
    }
  if (w != nullptr) {
    const std::string rest = text.substr(std::strlen(w->word));
    s.kind = w->kind;
    if (w->form != nullptr) {
      why = hostport(rest, w->form, w->kind == DeviceKind::TcpListen, s.host, s.port);
    } else {
      s.path = rest;
      if (s.path.empty()) why = w->pathwhy;
    }
  } else if (!text.empty() && text[0] == '/') {
    s.kind = DeviceKind::Tty;
    s.path = text;
  } else if (text.empty()) {
    why = "no device named";
  } else {
    why = "'" + text +
          "' names no device: a tty by its path (such as /dev/ttyUSB0), tcp:HOST:PORT, "
          "tcp-listen:[HOST:]PORT, unix:PATH, unix-listen:PATH, pipe:PATH or rfc2217:HOST:PORT";
  }
  if ((s.kind == DeviceKind::Unix || s.kind == DeviceKind::UnixListen) && why.empty() &&
      s.path.size() >= sizeof(sockaddr_un::sun_path))
    why = "the socket path is longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";
  if (why.empty()) out = s;
  return why;
}

const char* devicekindname(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Tty: return "tty";
    case DeviceKind::Tcp: return "tcp";
    case DeviceKind::TcpListen: return "tcp-listen";
    case DeviceKind::Unix: return "unix";
    case DeviceKind::UnixListen: return "unix-listen";
    case DeviceKind::Pipe: return "pipe";
    case DeviceKind::Rfc2217: return "rfc2217";
  }
  return "tty";
}

int portopen(const std::string& device, int baud, bool rtscts, std::string& why) {
  {
    std::lock_guard<std::mutex> g(tablelock);
    for (int h : retired) ::close(h);
    retired.clear();
  }
  DeviceParts s;
  why = parsedevice(device, s);
  if (!why.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (s.kind == DeviceKind::Tty) {
    const int fd = ttyopen(s.path, baud, rtscts);
    if (fd < 0) {
      const int e = errno;
      why = ttyreason(s.path, e);
      errno = e;
    }
    return fd;
  }
  return opensocketport(s, baud, rtscts, why);
}

long portread(int h, uint8_t* buf, size_t n, int timeout_ms) {
  const auto p = find(h);
  return p ? sockread(*p, buf, n, timeout_ms) : ttyread(h, buf, n, timeout_ms);
}

long portwrite(int h, const uint8_t* buf, size_t n, int timeout_ms) {
  const auto p = find(h);
  return p ? sockwrite(*p, buf, n, timeout_ms) : ttywrite(h, buf, n, timeout_ms);
}

void portclose(int h) {
  std::shared_ptr<Port> p;
  {
    std::lock_guard<std::mutex> g(tablelock);
    const auto it = table.find(h);
    if (it != table.end()) {
      p = it->second;
      table.erase(it);
    }
  }
  if (!p) {
    ttyclose(h);
    return;
  }
  if (p->listenfd >= 0) ::close(p->listenfd);
  if (p->writefd >= 0) ::close(p->writefd);
  if (!p->madesocket.empty()) (void)::unlink(p->madesocket.c_str());
  // The number stays taken (on /dev/null) until the next open, so that a
  // thread still in a read of it never reaches another file.
  tonull(h);
  std::lock_guard<std::mutex> g(tablelock);
  retired.push_back(h);
}

std::vector<long> portrates(int h, bool fast) {
  const auto p = find(h);
  if (!p) return ttyrates(h, fast);
  std::vector<long> rates;
  if (p->parts.kind != DeviceKind::Rfc2217) return rates;
  // Each rate asked of the server in turn; then back to the rate it had.
  const long base = p->rate;
  for (const long r : ttysteprates())
    if (tnsetrate(*p, r) == 0) rates.push_back(r);
  (void)tnsetrate(*p, base);
  return rates;
}

int portsetrate(int h, long baud) {
  const auto p = find(h);
  if (!p) return ttysetrate(h, baud);
  if (baud <= 0) {
    errno = EINVAL;
    return -1;
  }
  if (p->parts.kind == DeviceKind::Rfc2217) return tnsetrate(*p, baud);
  // No rate of its own: the link runs at the rate it asks.
  p->rate = baud;
  return 0;
}

void portdropqueued(int h) {
  if (!find(h)) {
    ttydropqueued(h);
    return;
  }
  portdropinput(h);
}

void portdropinput(int h) {
  const auto p = find(h);
  if (!p) {
    ttydropinput(h);
    return;
  }
  // What has come so far is read and dropped (telnet commands among it still count).
  uint8_t buf[4096];
  for (int i = 0; i < 64 && p->peer; ++i) {
    pollfd q{p->h, POLLIN, 0};
    if (::poll(&q, 1, 0) != 1) break;
    if (takein(*p, buf, sizeof buf) < 0) {
      detach(*p);
      break;
    }
  }
  p->in.clear();
}

bool portissocket(int h) { return find(h) != nullptr; }

int portctsoff(int h) { return find(h) != nullptr ? -1 : ttyctsoff(h); }

bool portgone(int h) { return h >= 0 && find(h) == nullptr && ttygone(h); }

bool portstillthere(int h, const std::string& device) {
  DeviceParts s;
  return find(h) == nullptr && parsedevice(device, s).empty() && s.kind == DeviceKind::Tty &&
         ttystillthere(h, s.path);
}

std::string portproblem(int h) {
  const auto p = find(h);
  if (!p || p->peer) return {};
  if (!p->problem.empty()) return p->problem;
  return listening(p->parts.kind) ? "nobody has connected" : std::string();
}

void setdeviceoverride(const std::string& name, const std::string& device) {
  std::lock_guard<std::mutex> g(overridelock);
  if (device.empty()) overrides.erase(name);
  else overrides[name] = device;
}

std::string deviceoverride(const std::string& name) {
  std::lock_guard<std::mutex> g(overridelock);
  const auto it = overrides.find(name);
  return it == overrides.end() ? std::string() : it->second;
}

}  // namespace plat
