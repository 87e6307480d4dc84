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

PeerOwner named(uid_t uid) { return {PeerOwner::Kind::Named, uid}; }
constexpr PeerOwner kUnnamed{PeerOwner::Kind::Unnamed};
constexpr PeerOwner kUnknown{PeerOwner::Kind::Unknown};

// Asks the kernel for the one socket whose local end is `peer` and whose remote end is `local`;
// nothing when the diagnostics cannot be used here.
std::optional<PeerOwner> ask_sock_diag(const Endpoint& local, const Endpoint& peer) {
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
      if (error == ENOENT) return kUnnamed;
      return {};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (m->id.idiag_sport != msg.req.id.idiag_sport || m->id.idiag_dport != msg.req.id.idiag_dport) continue;
    // Without an inode the socket has been closed by its program: its owner is no longer said.
    if (m->idiag_inode == 0) return kUnnamed;
    return named(m->idiag_uid);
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

// What one table says of the peer's socket.
struct TableAnswer {
  bool read = false;
  std::optional<PeerOwner> row;  // the peer's row was found: its owner, or none
};

TableAnswer find_in_table(const std::filesystem::path& file, bool v6_table, const Endpoint& local,
                          const Endpoint& peer) {
  std::ifstream in(file);
  if (!in) return {};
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
    if (inode == "0") return {true, kUnnamed};
    // A uid that does not fit, or is no number, names nobody (never user 0).
    uid_t owner = 0;
    const auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (error != std::errc() || end != uid.data() + uid.size()) return {true, kUnnamed};
    return {true, named(owner)};
  }
  return {true, std::nullopt};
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

PeerOwner tcp_peer_owner_in_proc(const TcpEnds& ends, const std::filesystem::path& proc) {
  const auto local = endpoint_of(ends.local);
  const auto peer = endpoint_of(ends.peer);
  if (!local || !peer) return kUnnamed;
  // The peer's end of a connection between IPv4 addresses is listed in tcp, or in tcp6 when an
  // IPv6 socket made it; one between IPv6 addresses only in tcp6. A kernel without IPv6 has no
  // tcp6: one table read is enough to say that no row names the peer.
  bool read = false;
  if (local->v4 && peer->v4) {
    const auto answer = find_in_table(proc / "net" / "tcp", false, *local, *peer);
    if (answer.row) return *answer.row;
    read = answer.read;
  }
  const auto answer = find_in_table(proc / "net" / "tcp6", true, *local, *peer);
  if (answer.row) return *answer.row;
  return read || answer.read ? kUnnamed : kUnknown;
}

PeerOwner tcp_peer_owner(int fd, const std::filesystem::path& proc) {
  // A socket whose peer has reset is no longer connected: its peer is gone.
  const auto ends = tcp_ends(fd);
  if (!ends) return kUnnamed;
  if (const auto answer = ask_sock_diag(*endpoint_of(ends->local), *endpoint_of(ends->peer))) return *answer;
  return tcp_peer_owner_in_proc(*ends, proc);
}

}  // namespace cv
