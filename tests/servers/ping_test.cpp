/*
 * Checks the Minecraft server ping, from single encoded bytes up to the ping_server command. The
 * plain tests cover functions that need no network: encoding, address splitting, MOTD flattening
 * and shaping the reply. The PingTest ones talk to a fake status server and a fake DNS-over-HTTPS
 * resolver, whose answers are chosen before a ping and whose recorded requests are inspected after
 * it. An address without a valid port goes through the SRV lookup first and may be sent to another
 * host and port, while a typed port goes straight to the server.
 */
#include "servers/ping.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/commands.hpp"
#include "servers/commands.hpp"
#include "servers/fixture.hpp"
#include "support/doh_resolver.hpp"
#include "support/status_server.hpp"

namespace cv::test {
namespace {

using namespace cv::servers;
using namespace std::chrono_literals;

// Takes ints so that values above 0x7f and computed ones such as port >> 8 can be listed without a
// cast, which braces would otherwise demand for char.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

class PingTest : public ServersTest {
 protected:
  // Plain http is accepted only from a configured endpoint.
  PingTest() { point({"DOH"}, resolver.url()); }
  PingOptions options(std::chrono::milliseconds timeout = 5s) { return {timeout, resolver.url()}; }
  std::string error_of(std::string_view address, std::chrono::milliseconds timeout = 5s) {
    return error_text([&] { ping_server(address, options(timeout)); });
  }
  // Both fakes are members, so they are already built when the constructor body asks for
  // resolver.url().
  FakeStatusServer status;
  FakeDohResolver resolver;
};

TEST(PingEncoding, VarIntsAndTheHandshakeHaveTheGamesBytes) {
  // Each byte carries seven bits, lowest group first, and its high bit says that more follow.
  // 25565 splits into 93, 71 and 1, which gives 0xdd, 0xc7, 0x01. A negative value is encoded as
  // its unsigned 32-bit pattern, so -1 takes the full five bytes.
  const struct {
    int32_t value;
    std::string encoded;
  } varints[] = {
      {0, bytes({0x00})},
      {1, bytes({0x01})},
      {127, bytes({0x7f})},
      {128, bytes({0x80, 0x01})},
      {25565, bytes({0xdd, 0xc7, 0x01})},
      {2097151, bytes({0xff, 0xff, 0x7f})},
      {2147483647, bytes({0xff, 0xff, 0xff, 0xff, 0x07})},
      {-1, bytes({0xff, 0xff, 0xff, 0xff, 0x0f})},
  };
  for (const auto& v : varints) EXPECT_EQ(encode_varint(v.value), v.encoded) << v.value;

  // The leading 0x13 is 19, the length of what follows: packet id 1, protocol version -1 in 5,
  // name length 1, name 9, port 2 and next state 1. The port is two plain bytes, high one first
  // (0x63, 0xdd), not a varint. The final 0x01, 0x00 is a second packet, the status request.
  EXPECT_EQ(status_request_bytes({"localhost", 25565}),
            bytes({0x13, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x09, 'l',  'o',  'c',
                   'a',  'l',  'h',  'o',  's',  't',  0x63, 0xdd, 0x01, 0x01, 0x00}));
  // The length counts the packet id, so an empty payload still announces 1.
  EXPECT_EQ(encode_packet(""), bytes({0x01, 0x00}));
}

TEST(PingAddress, ThePortAfterTheLastColonSkipsTheLookupOnlyWhenValid) {
  // Outer white space is trimmed, and a plus sign or leading zeros are accepted in the port. When
  // the text after the colon isn't a number that fits 16 bits, nothing is cut off: "host:65536"
  // stays whole as the host and has no port.
  const struct {
    std::string address, host;
    std::optional<uint16_t> port;
  } cases[] = {
      {"mc.example.com", "mc.example.com", std::nullopt},
      {"  mc.example.com:25570 ", "mc.example.com", 25570},
      {"host:+25565", "host", 25565},
      {"host:0025565", "host", 25565},
      {"host:65535", "host", 65535},
      {"host:65536", "host:65536", std::nullopt},
      {"host:abc", "host:abc", std::nullopt},
      {"host:", "host:", std::nullopt},
      {"host:+", "host:+", std::nullopt},
      {"host:-1", "host:-1", std::nullopt},
      {"::1:25565", "::1", 25565},  // always the last colon, no brackets
  };
  for (const auto& c : cases) {
    auto [host, port] = parse_address(c.address);
    EXPECT_EQ(host, c.host) << c.address;
    EXPECT_EQ(port, c.port) << c.address;
  }
}

TEST(PingMotd, ComponentsFlattenToLegacyCodes) {
  const struct {
    const char* json;
    std::string text;
  } cases[] = {
      {R"({"text":"A","extra":[{"text":"B","color":"red","bold":true}]})", "A\u00a7c\u00a7lB"},
      {R"("Hello")", "Hello"},
      {R"("\u00a76Gold already")", "\u00a76Gold already"},
      {R"({"text":"X","color":"#ff8800"})", "X"},
      {R"({"text":"I","italic":true,"underlined":true,"bold":false})", "I"},
      {R"([{"text":"a","color":"dark_gray"},"b",[{"text":"c","color":"light_purple"}]])",
       "\u00a78a"
       "b\u00a7dc"},
      {R"([])", ""},
      {R"(null)", ""},
      {R"(42)", ""},
      {R"({"translate":"x","extra":"tail"})", "tail"},
  };
  for (const auto& c : cases) EXPECT_EQ(flatten_motd(parse_json(c.json)), c.text) << c.json;
}

TEST(PingResult, OnlyThePartsOwnFieldsReachThePageAndTheIconOnlyAsAPngDataUrl) {
  // Player counts must be non-negative integers: -1, 2.0 and "20" each become 0. Whole strings are
  // compared, so a passed-through field such as "modinfo" or a changed key order would fail. The j
  // delimiter is needed where the JSON itself contains a parenthesis followed by a quote, which
  // would end an ordinary raw string.
  const struct {
    const char* status;
    const char* result;
  } cases[] = {
      {R"({"players":{"online":-1}})",
       R"({"online":0,"max":0,"motd":"","version":"","icon":null,"pingMs":7})"},
      {R"({"players":{"online":2.0,"max":"20"},"version":{"name":5}})",
       R"({"online":0,"max":0,"motd":"","version":"","icon":null,"pingMs":7})"},
      {R"([1,2])", R"({"online":0,"max":0,"motd":"","version":"","icon":null,"pingMs":7})"},
      {R"({"players":{"online":3,"max":20,"sample":[{"name":"A"}]},"version":{"name":"1.21"},"description":"Hi",)"
       R"("favicon":"data:image/png;base64,iVBO","modinfo":{"x":1},"forgeData":{}})",
       R"({"online":3,"max":20,"motd":"Hi","version":"1.21","icon":"data:image/png;base64,iVBO","pingMs":7})"},
      {R"j({"favicon":"javascript:alert(1)"})j",
       R"({"online":0,"max":0,"motd":"","version":"","icon":null,"pingMs":7})"},
      {R"({"favicon":"data:image/svg+xml;base64,PHN2Zz4="})",
       R"({"online":0,"max":0,"motd":"","version":"","icon":null,"pingMs":7})"},
      {R"({"favicon":"https://example.com/x.png"})",
       R"({"online":0,"max":0,"motd":"","version":"","icon":null,"pingMs":7})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dump_compact(ping_result(parse_json(c.status), 7)), c.result) << c.status;
}

TEST_F(PingTest, AReplyIsReadAndTheHandshakeNamesTheHostAndPortConnectedTo) {
  const OrderedJson r = ping_server(status.address(), options());
  EXPECT_EQ(r["online"], 3u);
  EXPECT_EQ(r["max"], 20u);
  EXPECT_EQ(r["motd"], "\u00a76A Minecraft Server");
  EXPECT_EQ(r["version"], "Paper 1.21.1");
  EXPECT_TRUE(r["icon"].is_null());
  const auto requests = status.requests();
  ASSERT_EQ(requests.size(), 1u);
  const uint16_t port = uint16_t(status.port());
  std::string payload =
      bytes({0xff, 0xff, 0xff, 0xff, 0x0f, 9}) + "127.0.0.1" + bytes({port >> 8, port & 0xff, 0x01});
  EXPECT_EQ(requests[0], encode_packet(payload) + bytes({0x01, 0x00}));
  EXPECT_TRUE(resolver.requests().empty()) << "a typed port skips the lookup";

  // An announced length of exactly the cap is read whole.
  status.set_variant(StatusVariant::at_cap);
  const OrderedJson big = ping_server(status.address(), options());
  EXPECT_EQ(big["online"], 1u);
  // 2097152 is the cap of 2 MiB, and 49 of those bytes are taken by everything around the motd.
  EXPECT_EQ(big["motd"].get<std::string>().size(), 2097152u - 49u);
}

TEST_F(PingTest, EachBrokenServerGivesItsOwnError) {
  // The two limits set by the ping itself, on silence and on size, are translated. The varint text
  // is expected in English even under "cs", and the end-of-file and parser texts are the
  // underlying errors passed on unchanged.
  const struct {
    StatusVariant variant;
    std::string language, error;
  } cases[] = {
      {StatusVariant::silent, "en", "The server isn't responding"},
      {StatusVariant::silent, "cs", "Server neodpovídá"},
      {StatusVariant::oversized, "en", "the response is too large"},
      {StatusVariant::oversized, "cs", "odpověď je moc velká"},
      {StatusVariant::long_varint, "cs", "varint too long"},
      {StatusVariant::cut, "en", "unexpected end of file"},
      {StatusVariant::not_json, "en", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    use_language(c.language);
    status.set_variant(c.variant);
    // The silent cases end only by running into the limit, so 300 ms keeps them short.
    EXPECT_EQ(error_of(status.address(), 300ms), c.error) << int(c.variant) << ' ' << c.language;
  }
  use_language("en");
  // Nothing listens on a port just given up.
  int closed_port;
  {
    FakeStatusServer gone;
    closed_port = gone.port();
  }
  EXPECT_EQ(error_of("127.0.0.1:" + std::to_string(closed_port)), "Connection refused (os error 111)");
}

TEST_F(PingTest, ASilentServerHoldsNoOtherPing) {
  FakeStatusServer answering;
  status.set_variant(StatusVariant::silent);
  // A limit of 60 s makes sure the silent ping can't time out while the other one is checked.
  // std::launch::async gives it a thread of its own; a deferred call wouldn't start before get().
  auto slow = std::async(std::launch::async, [&] { return error_of(status.address(), 60s); });
  // Waiting for the connection proves that the slow ping is really under way before the second one
  // starts.
  ASSERT_TRUE(eventually([&] { return status.connections() == 1; }));
  EXPECT_EQ(ping_server(answering.address(), options())["online"], 3u);
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the silent ping still waits";
  // Dropping the connection ends the slow ping at once with an end-of-file error. Without it,
  // get() would block until the 60 s are over.
  status.drop_connections();
  EXPECT_EQ(slow.get(), "unexpected end of file");
}

TEST_F(PingTest, AnSrvAnswerChoosesTheTargetAndAnyUnusableAnswerFallsBackToTheTypedHost) {
  const struct {
    DohVariant variant;
    bool reaches_fake;
  } cases[] = {
      {DohVariant::srv, true},           {DohVariant::srv_not_first, true},
      {DohVariant::three_fields, false}, {DohVariant::short_then_full, false},
      {DohVariant::nxdomain, false},     {DohVariant::no_answer, false},
      {DohVariant::garbage, false},
  };
  for (const auto& c : cases) {
    resolver.answer(c.variant, status.port(), "127.0.0.1.");
    // The fakes keep counting across cases, so each case compares with its own starting values.
    const size_t before = status.connections();
    const size_t asked = resolver.requests().size();
    const auto target = srv_lookup("play.example.test", resolver.url());
    ASSERT_EQ(resolver.requests().size(), asked + 1);
    const auto req = resolver.requests().back();
    EXPECT_EQ(req.param("name"), "_minecraft._tcp.play.example.test");
    EXPECT_EQ(req.param("type"), "SRV");
    EXPECT_EQ(req.header("accept"), "application/dns-json");
    if (c.reaches_fake) {
      ASSERT_TRUE(target) << int(c.variant);
      EXPECT_EQ(target->host, "127.0.0.1");
      EXPECT_EQ(target->port, status.port());
      // The whole ping goes to the record's target and names it in the handshake.
      EXPECT_EQ(ping_server("play.example.test", options())["online"], 3u);
      EXPECT_EQ(status.connections(), before + 1);
      EXPECT_NE(status.requests().back().find("127.0.0.1"), std::string::npos);
    } else {
      EXPECT_FALSE(target) << int(c.variant);
    }
  }
}

TEST_F(PingTest, TheLookupNameIsEncodedOrNotAskedAbout) {
  resolver.answer(DohVariant::nxdomain);
  // The host is typed text that ends up in a query string. Unencoded, "a&type=A#x" would add a
  // second type parameter and cut the rest off as a fragment. A space, a control character or a
  // name longer than DNS permits gives no result without asking the resolver.
  const struct {
    std::string host, raw_name;  // empty raw_name: no request at all
  } cases[] = {
      {"host:abc", "_minecraft._tcp.host%3Aabc"},
      {"a&type=A#x", "_minecraft._tcp.a%26type%3DA%23x"},
      {"my host", ""},
      {"bad\x01name", ""},
      {std::string(260, 'a'), ""},
  };
  for (const auto& c : cases) {
    const size_t asked = resolver.requests().size();
    EXPECT_FALSE(srv_lookup(c.host, resolver.url()));
    if (c.raw_name.empty()) {
      EXPECT_EQ(resolver.requests().size(), asked) << c.host;
      continue;
    }
    ASSERT_EQ(resolver.requests().size(), asked + 1) << c.host;
    // The raw query is compared here because a decoded parameter would look the same whether or
    // not the colon had been escaped.
    EXPECT_EQ(resolver.requests().back().query, "name=" + c.raw_name + "&type=SRV");
    EXPECT_EQ(resolver.requests().back().param("type"), "SRV");
  }
}

TEST_F(PingTest, TheCommandAsksTheConfiguredResolverAndAnswersInTheRecordsOrder) {
  point({"DOH"}, resolver.url());
  resolver.answer(DohVariant::srv, status.port(), "localhost.");
  CommandRegistry registry;
  register_commands(registry);
  // The test clock stands still, so the measured time is 0.
  EXPECT_EQ(
      call_command(registry, "ping_server", {{"address", "  mc.example.test "}}),
      R"({"online":3,"max":20,"motd":"§6A Minecraft Server","version":"Paper 1.21.1","icon":null,"pingMs":0})");
  EXPECT_EQ(resolver.requests().size(), 1u);
  // The byte 9 is the length of "localhost" in the handshake. Had the record's trailing dot been
  // kept, the length would be 10 and this search would fail.
  EXPECT_NE(status.requests().back().find(bytes({9}) + "localhost"), std::string::npos);
  // The replies are ignored, so it doesn't matter whether port 1 answers. Only the unchanged
  // request count is of interest: a port with a plus sign skips the lookup as well.
  for (const char* typed : {"localhost:1", "localhost:+1"}) {
    call_command(registry, "ping_server", {{"address", typed}});
    EXPECT_EQ(resolver.requests().size(), 1u) << typed;
  }
}

}  // namespace
}  // namespace cv::test
