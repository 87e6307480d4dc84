/*
 * Sorts socket addresses into public and non-public by their leading bytes, and decides from that
 * whether a connection may be made. Numeric text is first parsed into a socket address, so both
 * forms share one set of range checks. IPv6 addresses that embed an IPv4 one are passed on to the
 * IPv4 checks. The connection decision adds one exception, a loopback port held in a process-wide
 * atomic that applies to every caller while it is set.
 */
#include "net/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstring>

namespace cv::net {

namespace {

// -1 means no exception. The int is wider than a port, so this value cannot collide with 0 to
// 65535.
std::atomic<int> g_test_loopback_port{-1};

// Expects four bytes in network order, the first octet at a[0].
bool public_v4(const uint8_t* a) {
  const uint8_t b0 = a[0], b1 = a[1];
  if (b0 == 0) return false;                         // this network, unspecified
  if (b0 == 10) return false;                        // private
  if (b0 == 127) return false;                       // loopback
  // The mask keeps the top two bits, so second octets 64 to 127 match: 100 gives 64 and is
  // refused, 128 gives 128 and passes.
  if (b0 == 100 && (b1 & 0xc0) == 64) return false;  // shared address space (carrier NAT)
  if (b0 == 169 && b1 == 254) return false;          // link-local
  // Second octets 16 to 31 match: 20 masks to 16, while 32 stays 32 and passes.
  if (b0 == 172 && (b1 & 0xf0) == 16) return false;  // private
  if (b0 == 192 && b1 == 168) return false;          // private
  if (b0 >= 224) return false;                       // multicast, reserved, broadcast
  return true;
}

bool public_v6(const uint8_t* a) {
  static constexpr std::array<uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::array<uint8_t, 12> kNat64 = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  // Without this step a mapped loopback or private IPv4 address would match none of the IPv6
  // ranges below and count as public.
  if (std::memcmp(a, kMapped.data(), 12) == 0 || std::memcmp(a, kNat64.data(), 12) == 0)
    return public_v4(a + 12);
  // The first 96 bits zero: unspecified (::), loopback (::1) or the old v4-compatible form.
  static constexpr std::array<uint8_t, 12> kZero{};
  if (std::memcmp(a, kZero.data(), 12) == 0) {
    // Each byte is widened before its shift, because a first byte of 128 or more would otherwise
    // be shifted into the sign bit of an int.
    const uint32_t low = uint32_t(a[12]) << 24 | uint32_t(a[13]) << 16 | uint32_t(a[14]) << 8 | a[15];
    return low > 1 && public_v4(a + 12);
  }
  if ((a[0] & 0xfe) == 0xfc) return false;                  // unique local fc00::/7
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // link-local fe80::/10
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;  // old site-local fec0::/10
  if (a[0] == 0xff) return false;                           // multicast
  return true;
}

}  // namespace

// Null and families other than IPv4 and IPv6 give false, so an address that cannot be judged is
// refused.
bool is_public_address(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return public_v4(reinterpret_cast<const uint8_t*>(&in->sin_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return public_v6(in6->sin6_addr.s6_addr);
  }
  return false;
}

bool is_public_ip(const std::string& numeric) {
  sockaddr_in v4{};
  // inet_pton returns 1 only when the whole text is a numeric address, so host names fail both
  // parses and end in false. No lookup takes place.
  if (inet_pton(AF_INET, numeric.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return is_public_address(reinterpret_cast<const sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, numeric.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return is_public_address(reinterpret_cast<const sockaddr*>(&v6));
  }
  return false;
}

std::string address_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (address && address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return buf;
  } else if (address && address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return buf;
  }
  return "?";
}

void allow_loopback_port_for_tests(std::optional<uint16_t> port) {
  g_test_loopback_port = port ? int(*port) : -1;
}

bool may_connect_publicly(const sockaddr* address) {
  if (is_public_address(address)) return true;
  // Read once, so the range test and the comparison below use the same value even if another
  // thread changes it in between.
  const int port = g_test_loopback_port.load();
  if (port < 0 || !address || address->sa_family != AF_INET) return false;
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  // Only the exact IPv4 loopback address with the exact port passes; other 127 addresses and IPv6
  // loopback do not. Both fields are in network order and are converted first.
  return ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(in->sin_port) == port;
}

}  // namespace cv::net
