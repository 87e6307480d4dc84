#include "platform/tcp_owner.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/fd.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

sockaddr_storage address(int family, const char* ip, uint16_t port) {
  sockaddr_storage ss{};
  if (family == AF_INET) {
    auto& sin = reinterpret_cast<sockaddr_in&>(ss);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &sin.sin_addr);
  } else {
    auto& sin6 = reinterpret_cast<sockaddr_in6&>(ss);
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip, &sin6.sin6_addr);
  }
  return ss;
}

// What a lookup said, in a form a failed expectation can print.
std::string said(const PeerOwner& owner) {
  switch (owner.kind) {
    case PeerOwner::Kind::Named:
      return "uid " + std::to_string(owner.uid);
    case PeerOwner::Kind::Unnamed:
      return "no owner named";
    case PeerOwner::Kind::Unknown:
      return "unknown";
  }
  return "?";
}
std::string uid(uid_t id) { return said({PeerOwner::Kind::Named, id}); }

socklen_t size_of(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// A listener, a client connected to it from `client_family` and the accepted end; `ok` false
// when this machine has no such address (no IPv6 loopback).
struct Pair {
  Fd listener, client, accepted;
  bool ok = false;
};

Pair connect_pair(int listen_family, const char* listen_ip, int client_family, const char* target_ip) {
  Pair p;
  p.listener = Fd(::socket(listen_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto where = address(listen_family, listen_ip, 0);
  if (::bind(p.listener.get(), reinterpret_cast<sockaddr*>(&where), size_of(where)) != 0) return p;
  if (::listen(p.listener.get(), 4) != 0) return p;
  socklen_t len = sizeof where;
  ::getsockname(p.listener.get(), reinterpret_cast<sockaddr*>(&where), &len);
  const uint16_t port = ntohs(listen_family == AF_INET ? reinterpret_cast<sockaddr_in&>(where).sin_port
                                                       : reinterpret_cast<sockaddr_in6&>(where).sin6_port);
  p.client = Fd(::socket(client_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto target = address(client_family, target_ip, port);
  if (::connect(p.client.get(), reinterpret_cast<sockaddr*>(&target), size_of(target)) != 0) return p;
  p.accepted = Fd(::accept4(p.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  p.ok = p.accepted.get() >= 0;
  return p;
}

// Real connections on loopback: both the socket diagnostics and the /proc tables name this
// process's user as the owner of the peer's socket, however the peer reached the listener.
TEST(TcpOwner, NamesTheOwnerOfALoopbackPeer) {
  const struct {
    const char* name;
    int listen_family;
    const char* listen_ip;
    int client_family;
    const char* target_ip;
  } cases[] = {
      {"IPv4 to IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
      {"an IPv6 socket to IPv4 through its mapped address", AF_INET, "127.0.0.1", AF_INET6,
       "::ffff:127.0.0.1"},
      {"IPv6 to IPv6", AF_INET6, "::1", AF_INET6, "::1"},
  };
  bool without_v6 = false;
  for (const auto& c : cases) {
    auto pair = connect_pair(c.listen_family, c.listen_ip, c.client_family, c.target_ip);
    if (!pair.ok && c.listen_family == AF_INET6) {
      without_v6 = true;
      continue;
    }
    ASSERT_TRUE(pair.ok) << c.name;
    EXPECT_EQ(said(tcp_peer_owner(pair.accepted.get())), uid(::geteuid())) << c.name;
    const auto ends = tcp_ends(pair.accepted.get());
    ASSERT_TRUE(ends) << c.name;
    EXPECT_EQ(said(tcp_peer_owner_in_proc(*ends, "/proc")), uid(::geteuid())) << c.name;
  }
  if (without_v6) GTEST_SKIP() << "no IPv6 loopback (::1) here: the IPv6 to IPv6 case did not run";
}

// The owner named is the peer's, not this process's: a peer connected from a process of another
// user (made here by a child that drops root, so only when running as root).
TEST(TcpOwner, NamesAnotherUsersPeer) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  constexpr uid_t kNobody = 65534;
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto where = address(AF_INET, "127.0.0.1", 0);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&where), size_of(where)), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t len = sizeof where;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&where), &len);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has other threads.
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), size_of(where)) != 0) ::_exit(2);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }  // until the parent closes its end
    ::_exit(0);
  }
  // A bound for a broken test, not a timing: the child connects at once.
  pollfd ready{listener.get(), POLLIN, 0};
  Fd accepted(::poll(&ready, 1, 30000) == 1 ? ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC) : -1);
  if (accepted.get() >= 0) {
    EXPECT_EQ(said(tcp_peer_owner(accepted.get())), uid(kNobody));
    const auto ends = tcp_ends(accepted.get());
    ASSERT_TRUE(ends);
    EXPECT_EQ(said(tcp_peer_owner_in_proc(*ends, "/proc")), uid(kNobody));
  } else {
    ::kill(child, SIGKILL);
  }
  accepted = Fd();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Once the peer has closed its socket, no table names an owner any more; that is not the same
// as tables that cannot be read.
TEST(TcpOwner, APeerThatClosedItsSocketHasNoOwner) {
  auto pair = connect_pair(AF_INET, "127.0.0.1", AF_INET, "127.0.0.1");
  ASSERT_TRUE(pair.ok);
  const auto ends = tcp_ends(pair.accepted.get());
  ASSERT_TRUE(ends);
  pair.client = Fd();
  EXPECT_EQ(said(tcp_peer_owner(pair.accepted.get())), "no owner named");
  EXPECT_EQ(said(tcp_peer_owner_in_proc(*ends, "/proc")), "no owner named");
  // Not a socket, or not a connected one: nothing to ask about.
  EXPECT_EQ(said(tcp_peer_owner(pair.listener.get())), "no owner named");
  Fd file(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(said(tcp_peer_owner(file.get())), "no owner named");
}

// The /proc fallback against tables in the kernel's own layout (as this machine writes them).
TEST(TcpOwner, ReadsTheProcTables) {
  const std::string tcp_head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  const std::string tcp6_head =
      "  sl  local_address                         remote_address                        st tx_queue "
      "rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n";
  auto row = [](int slot, const std::string& local, const std::string& remote, const char* state,
                const std::string& uid, int inode) {
    return "   " + std::to_string(slot) + ": " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000 " + uid + "        0 " + std::to_string(inode) +
           " 1 0000000072aaf726 100 0 0 10 0\n";
  };
  // The listener 127.0.0.1:8080 (1F90), our accepted end, and the peer's end at :40000 (9C40).
  const std::string listener = row(0, "0100007F:1F90", "00000000:0000", "0A", "1000", 111);
  const std::string ours = row(1, "0100007F:1F90", "0100007F:9C40", "01", "1000", 222);
  const std::string v4_mapped_any = "00000000000000000000000000000000:0000";
  const std::string mapped_local = "0000000000000000FFFF00000100007F:1F90";
  const std::string mapped_peer = "0000000000000000FFFF00000100007F:9C40";
  const std::string v6_local = "00000000000000000000000001000000:1F90";  // [::1]:8080
  const std::string v6_peer = "00000000000000000000000001000000:9C40";

  TcpEnds v4;
  v4.local = address(AF_INET, "127.0.0.1", 8080);
  v4.peer = address(AF_INET, "127.0.0.1", 40000);
  TcpEnds mapped;  // an IPv6 listener that took a connection to 127.0.0.1
  mapped.local = address(AF_INET6, "::ffff:127.0.0.1", 8080);
  mapped.peer = address(AF_INET6, "::ffff:127.0.0.1", 40000);
  TcpEnds v6;
  v6.local = address(AF_INET6, "::1", 8080);
  v6.peer = address(AF_INET6, "::1", 40000);

  const struct {
    const char* name;
    TcpEnds ends;
    std::string tcp, tcp6;
    std::string owner;
  } cases[] = {
      {"the peer's row in tcp", v4,
       listener + ours + row(2, "0100007F:9C40", "0100007F:1F90", "01", "1234", 333), "", uid(1234)},
      {"the peer is an IPv6 socket", v4, listener + ours,
       row(0, v4_mapped_any, v4_mapped_any, "0A", "0", 5) +
           row(1, mapped_peer, mapped_local, "01", "1234", 333),
       uid(1234)},
      {"an IPv6 listener and an IPv4 peer", mapped,
       listener + row(2, "0100007F:9C40", "0100007F:1F90", "01", "1234", 333), "", uid(1234)},
      {"IPv6 ends", v6, "", row(0, v6_peer, v6_local, "01", "1234", 333), uid(1234)},
      {"the same ports at another address do not count", v4,
       row(2, "0200007F:9C40", "0100007F:1F90", "01", "1234", 333), "", "no owner named"},
      {"only our own end is listed", v4, listener + ours, "", "no owner named"},
      {"only our own end is listed, in tcp6", v6, "", row(0, v6_local, v6_peer, "01", "1000", 222),
       "no owner named"},
      {"the peer's socket is closed (no inode)", v4, row(2, "0100007F:9C40", "0100007F:1F90", "06", "0", 0),
       "", "no owner named"},
      {"garbled rows", v4,
       "0100007F:9C40 0100007F:1F90 01\n   2: 0100007F:9C4 0100007F:1F90 01 0:0 0:0 0 7 0 9\n", "",
       "no owner named"},
      // Not user 0: a number past 32 bits, or one with a sign, is read as no owner at all.
      {"a uid past 32 bits", v4, row(2, "0100007F:9C40", "0100007F:1F90", "01", "4294967296", 333), "",
       "no owner named"},
      {"a negative uid", v4, row(2, "0100007F:9C40", "0100007F:1F90", "01", "-1", 333), "", "no owner named"},
      {"no tables", v4, "", "", "unknown"},
      {"no tables, IPv6 ends", v6, "", "", "unknown"},
  };
  for (const auto& c : cases) {
    test::TempDir proc;
    std::filesystem::create_directories(proc.path() / "net");
    if (!c.tcp.empty()) test::write_text(proc.path() / "net/tcp", tcp_head + c.tcp);
    if (!c.tcp6.empty()) test::write_text(proc.path() / "net/tcp6", tcp6_head + c.tcp6);
    EXPECT_EQ(said(tcp_peer_owner_in_proc(c.ends, proc.path())), c.owner) << c.name;
  }
}

}  // namespace
}  // namespace cv
