#include "platform/tcp_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fd.hpp"

namespace cv {

namespace {

// An address in the form both tables share: IPv4 as its IPv6-mapped form.
struct Endpoint {
  std::array<unsigned char, 16> addr{};
  uint16_t port = 0;  // host order
  bool v4 = false;    // an IPv4 address, written mapped in `addr`
  bool operator==(const Endpoint&) const = default;
};

constexpr std::array<unsigned char, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<Endpoint> endpoint_of(const sockaddr_storage& ss) {
  Endpoint e;
  if (ss.ss_family == AF_INET) {
    const auto& sin = reinterpret_cast<const sockaddr_in&>(ss);
    std::memcpy(e.addr.data(), kMappedPrefix.data(), kMappedPrefix.size());
    std::memcpy(e.addr.data() + 12, &sin.sin_addr, 4);
    e.port = ntohs(sin.sin_port);
    e.v4 = true;
    return e;
  }
  if (ss.ss_family == AF_INET6) {
    const auto& sin6 = reinterpret_cast<const sockaddr_in6&>(ss);
    std::memcpy(e.addr.data(), &sin6.sin6_addr, 16);
    e.port = ntohs(sin6.sin6_port);
    e.v4 = std::memcmp(e.addr.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
    return e;
  }
  return std::nullopt;
}

// What the socket diagnostics said: `usable` false when they could not be asked at all.
struct DiagAnswer {
  bool usable = false;
  std::optional<uid_t> owner;
};

// Asks the kernel for the one socket whose local end is `peer` and whose remote end is `local`.
DiagAnswer ask_sock_diag(const Endpoint& local, const Endpoint& peer) {
  Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) return {};
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = peer.v4 ? AF_INET : AF_INET6;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(peer.port);
  msg.req.id.idiag_dport = htons(local.port);
  const size_t skip = peer.v4 ? 12 : 0;
  std::memcpy(msg.req.id.idiag_src, peer.addr.data() + skip, 16 - skip);
  std::memcpy(msg.req.id.idiag_dst, local.addr.data() + skip, 16 - skip);
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      ssize_t(sizeof msg))
    return {};
  // The kernel answers a single-socket query while it takes the request, so the answer is
  // waiting by now; one that is not is treated as no answer rather than a wait on this thread.
  alignas(nlmsghdr) char buf[8192];
  const ssize_t n = ::recv(nl.get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n <= 0) return {};
  int len = int(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
      // No such socket: the peer has gone (or is not on this machine); any other error means
      // the diagnostics cannot be used here.
      const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      return error == ENOENT ? DiagAnswer{true, std::nullopt} : DiagAnswer{};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (m->id.idiag_sport != msg.req.id.idiag_sport || m->id.idiag_dport != msg.req.id.idiag_dport) continue;
    // Without an inode the socket has been closed by its program: its owner is no longer said.
    if (m->idiag_inode == 0) return {true, std::nullopt};
    return {true, uid_t(m->idiag_uid)};
  }
  return {};
}

// "0100007F:1F90" (tcp: one 32-bit word as the kernel holds it in memory, printed as a number)
// or four such words (tcp6), then the port.
std::optional<Endpoint> parse_table_endpoint(std::string_view text, bool v6_table) {
  const size_t words = v6_table ? 4 : 1;
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') return std::nullopt;
  Endpoint e;
  std::array<unsigned char, 16> raw{};
  for (size_t w = 0; w < words; ++w) {
    uint32_t value = 0;
    const char* first = text.data() + w * 8;
    if (std::from_chars(first, first + 8, value, 16).ptr != first + 8) return std::nullopt;
    std::memcpy(raw.data() + w * 4, &value, 4);
  }
  if (v6_table) {
    e.addr = raw;
  } else {
    std::memcpy(e.addr.data(), kMappedPrefix.data(), kMappedPrefix.size());
    std::memcpy(e.addr.data() + 12, raw.data(), 4);
  }
  e.v4 = std::memcmp(e.addr.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
  const char* first = text.data() + words * 8 + 1;
  if (std::from_chars(first, first + 4, e.port, 16).ptr != first + 4) return std::nullopt;
  return e;
}

// Looks for the peer's socket in one table: found (with its owner, or none once orphaned) or not.
std::optional<std::optional<uid_t>> find_in_table(const std::filesystem::path& file, bool v6_table,
                                                  const Endpoint& local, const Endpoint& peer) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, own, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode))
      continue;
    if (parse_table_endpoint(own, v6_table) != peer || parse_table_endpoint(remote, v6_table) != local)
      continue;
    if (inode == "0") return std::optional<uid_t>();
    uid_t owner = 0;
    if (std::from_chars(uid.data(), uid.data() + uid.size(), owner).ptr != uid.data() + uid.size())
      return std::optional<uid_t>();
    return std::optional<uid_t>(owner);
  }
  return std::nullopt;
}

}  // namespace

std::optional<TcpEnds> tcp_ends(int fd) {
  TcpEnds ends;
  socklen_t len = sizeof ends.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &len) != 0) return std::nullopt;
  len = sizeof ends.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &len) != 0) return std::nullopt;
  if (!endpoint_of(ends.local) || !endpoint_of(ends.peer)) return std::nullopt;
  return ends;
}

std::optional<uid_t> tcp_peer_owner_in_proc(const TcpEnds& ends, const std::filesystem::path& proc) {
  const auto local = endpoint_of(ends.local);
  const auto peer = endpoint_of(ends.peer);
  if (!local || !peer) return std::nullopt;
  // The peer's end of a connection between IPv4 addresses is listed in tcp, or in tcp6 when an
  // IPv6 socket made it; one between IPv6 addresses only in tcp6.
  if (local->v4 && peer->v4) {
    if (auto found = find_in_table(proc / "net" / "tcp", false, *local, *peer)) return *found;
  }
  if (auto found = find_in_table(proc / "net" / "tcp6", true, *local, *peer)) return *found;
  return std::nullopt;
}

std::optional<uid_t> tcp_peer_owner(int fd, const std::filesystem::path& proc) {
  const auto ends = tcp_ends(fd);
  if (!ends) return std::nullopt;
  const auto answer = ask_sock_diag(*endpoint_of(ends->local), *endpoint_of(ends->peer));
  if (answer.usable) return answer.owner;
  return tcp_peer_owner_in_proc(*ends, proc);
}

}  // namespace cv
