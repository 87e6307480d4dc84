#pragma once
// Which resolved addresses a page-given request may connect to: only public ones. Loopback,
// private, link-local, unspecified, multicast and reserved addresses are this machine or its local
// network, which a page must not reach through the native side.
#include <cstdint>
#include <optional>
#include <string>

struct sockaddr;

namespace cv::net {

// True for a public unicast IPv4 or IPv6 address. IPv6 forms that carry an IPv4 address
// (v4-mapped, v4-compatible, the NAT64 prefix) are judged by that address.
bool is_public_address(const sockaddr* address);
// The same for a numeric address text ("10.0.0.1", "::1"); false for anything else.
bool is_public_ip(const std::string& numeric);
// "127.0.0.1", "::1" (no port); "?" for a family other than IPv4 and IPv6.
std::string address_text(const sockaddr* address);

// Test seam: a loopback port that requests limited to public addresses may still reach, for the
// tests' fakes on 127.0.0.1. Nothing outside tests calls it; nullopt ends the exception.
void allow_loopback_port_for_tests(std::optional<uint16_t> port);
// Whether `address` may be reached by such a request (public, or the tests' loopback port).
bool may_connect_publicly(const sockaddr* address);

}  // namespace cv::net
