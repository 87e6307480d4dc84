#pragma once
// Who is on the other end of a TCP connection made on this machine. Loopback is shared by every
// user of the machine, and a TCP socket carries no credentials of its peer (SO_PEERCRED is for
// Unix sockets only); the kernel's socket table does name the owner of the peer's socket, found
// by the connection's two addresses seen from the other side.
#include <sys/socket.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace cv {

// A connection's two ends as seen from this side.
struct TcpEnds {
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

// The ends of the connected socket `fd`; nothing when it is not a connected IPv4 or IPv6 socket.
std::optional<TcpEnds> tcp_ends(int fd);

// What the kernel's tables say of the owner of a connection's peer socket.
struct PeerOwner {
  enum class Kind {
    Named,    // `uid` owns it
    Unnamed,  // the tables were read and name no owner: the peer has closed its socket (an
              // orphaned socket has no owner left), is on another machine, or the row cannot be
              // read; or `fd` is not a connected IPv4 or IPv6 socket
    Unknown,  // neither the socket diagnostics nor the tables could be read: nothing was asked
  };
  Kind kind = Kind::Unnamed;
  uid_t uid = 0;  // when Named
};

// The owner of the peer's socket of the connected socket `fd`: asked of the kernel's socket
// diagnostics for that one socket, or, when those cannot be used, read from <proc>/net/tcp and
// tcp6.
PeerOwner tcp_peer_owner(int fd, const std::filesystem::path& proc = "/proc");

// The same from <proc>/net/tcp and tcp6 alone (a connection to an IPv4 address may be held by
// an IPv6 socket, listed with its mapped address). Unknown only when neither table can be read.
PeerOwner tcp_peer_owner_in_proc(const TcpEnds& ends, const std::filesystem::path& proc);

}  // namespace cv
