/*
 * Feeds is_public_ip one list of addresses it must refuse and one it must accept, with the address
 * in the failure message. Many rows are the first or last address of a range, and their neighbours
 * just outside stand in the other list.
 */
#include "net/address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::net {
namespace {

TEST(PublicAddress, OnlyPublicUnicastAddressesArePublic) {
  // An IPv6 form that carries an IPv4 address is judged by the inner one: 64:ff9b::a00:1 holds
  // 10.0.0.1. Text that is no address, host names included, is not public.
  const std::vector<std::string> local = {
      "0.0.0.0",
      "0.1.2.3",
      "127.0.0.1",
      "127.255.255.254",
      "10.0.0.1",
      "10.255.255.255",
      "172.16.0.1",
      "172.31.255.255",
      "192.168.0.1",
      "192.168.255.255",
      "169.254.169.254",
      "100.64.0.1",
      "100.127.255.255",
      "224.0.0.1",
      "255.255.255.255",
      "::",
      "::1",
      "fc00::1",
      "fdff:ffff::1",
      "fe80::1",
      "febf::1",
      "fec0::1",
      "ff02::1",
      "::ffff:127.0.0.1",
      "::ffff:10.0.0.1",
      "::ffff:0.0.0.0",
      "::127.0.0.1",
      "64:ff9b::a00:1",
      "64:ff9b::7f00:1",
      "",
      "localhost",
      "not an address",
  };
  const std::vector<std::string> open = {
      "1.1.1.1",     "8.8.8.8",         "9.255.255.255",    "11.0.0.1",    "172.15.255.255",
      "172.32.0.1",  "192.167.255.255", "192.169.0.1",      "169.253.0.1", "100.63.255.255",
      "100.128.0.1", "223.255.255.254", "2606:4700::1111",  "2001:db8::1", "fbff::1",
      "fe7f::1",     "::ffff:8.8.8.8",  "64:ff9b::808:808",
  };
  for (const auto& a : local) EXPECT_FALSE(is_public_ip(a)) << a;
  for (const auto& a : open) EXPECT_TRUE(is_public_ip(a)) << a;
}

}  // namespace
}  // namespace cv::net
