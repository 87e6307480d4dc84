// Discord Rich Presence against a fake Discord client on a Unix socket that speaks the IPC
// framing (little-endian opcode and length, then JSON).
#include "integrations/discord.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <thread>

#include "platform/clock.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"
#include "support/peers/fake_unix.hpp"
#include "support/test_support.hpp"

namespace cv::integrations {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

// Builds one message: the opcode and the payload length as four bytes each, lowest byte first,
// then the payload. `frame(1, "{}")` gives 01 00 00 00, 02 00 00 00 and the two brackets.
std::string frame(uint32_t op, const std::string& payload, std::optional<uint32_t> announced = std::nullopt) {
  const uint32_t len = announced.value_or(static_cast<uint32_t>(payload.size()));
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((op >> (8 * i)) & 0xff);
    out[4 + i] = static_cast<char>((len >> (8 * i)) & 0xff);
  }
  return out + payload;
}

struct Frame {
  uint32_t op;
  std::string payload;
};

// The reverse of `frame`. It gives nothing when the connection ends inside the header or the
// payload, which `serve` takes as the client hanging up.
std::optional<Frame> read_frame(test::PeerConn& c) {
  auto header = c.read_exact(8);
  if (!header) return std::nullopt;
  auto u = [&](int at) {
    uint32_t v = 0;
    // Goes from the highest byte down, so each step shifts what was read and adds the next lower
    // byte.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>((*header)[at + i]);
    return v;
  };
  auto payload = c.read_exact(u(4));
  if (!payload) return std::nullopt;
  return Frame{u(0), *payload};
}

// A fake Discord: records every frame and answers each with what `reply` gives (none: silence;
// the connection is closed when `reply` says so).
class FakeDiscord {
 public:
  // What follows a frame: Continue answers and waits for the next one, Close answers and then ends
  // the connection, Hang sends no answer and keeps the connection open.
  enum class After { Continue, Close, Hang };
  using Reply = std::function<std::pair<std::string, After>(const Frame& f, int index)>;

  FakeDiscord(const stdfs::path& socket, Reply reply)
      : reply_(std::move(reply)), server_(socket.string(), [this](test::PeerConn& c) { serve(c); }) {}

  std::vector<Frame> frames() const {
    // The frames are written while the server handles a connection and read by the test, so the
    // lock is needed and a copy is returned.
    std::lock_guard lock(mu_);
    return frames_;
  }
  int connections() const { return server_.accepted(); }
  bool saw_close() const {
    std::lock_guard lock(mu_);
    return closed_by_client_;
  }

 private:
  void serve(test::PeerConn& c) {
    // The index starts at 0 for each connection, so for a reply function 0 means the handshake and
    // higher numbers the commands.
    for (int i = 0;; ++i) {
      auto f = read_frame(c);
      if (!f) {
        std::lock_guard lock(mu_);
        closed_by_client_ = true;
        return;
      }
      {
        // The frame is stored before the answer goes out. A client that has its answer can
        // therefore count on the frame being listed, and the tests need not wait for it.
        std::lock_guard lock(mu_);
        frames_.push_back(*f);
      }
      auto [answer, after] = reply_(*f, i);
      if (after == After::Hang) {
        // Ten seconds is longer than the timeouts the tests set, so the client gives up first.
        c.wait_closed(10s);
        return;
      }
      c.write(answer);
      if (after == After::Close) return;
    }
  }

  Reply reply_;
  mutable std::mutex mu_;
  std::vector<Frame> frames_;
  bool closed_by_client_ = false;
  // Declared last, so that its handler finds the other members built and is gone before they are
  // destroyed.
  test::FakeUnixServer server_;
};

// Gives the same READY event to every frame, commands included. That is enough because the client
// does not look into the replies.
FakeDiscord::Reply ready() {
  return [](const Frame&, int) {
    return std::pair{frame(1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})"),
                     FakeDiscord::After::Continue};
  };
}

class Discord : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s = current_settings();
    // The blanks around the id are on purpose: the handshake must carry it trimmed.
    s.discordAppId = "  1234567890123456789 ";
    s.language = "en";
    store_settings(s);
  }
  void TearDown() override {
    // Leaves no connection to the next test (a clear on a connection whose peer is gone fails).
    test::error_text([] { set_discord_activity(std::nullopt); });
    set_discord_timeout(saved_);
  }
  stdfs::path sock(const std::string& sub = "", int n = 0) {
    stdfs::path dir = sub.empty() ? runtime_.path() : runtime_.path() / sub;
    return dir / ("discord-ipc-" + std::to_string(n));
  }

  test::IsolatedHome home_;
  test::TempDir runtime_;
  // Uses the path of `runtime_`, so it has to be declared after it.
  test::ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  // With these unset, the search falls back to /tmp as its second base folder.
  test::ScopedEnv tmpdir_{"TMPDIR", std::nullopt}, tmp_{"TMP", std::nullopt}, temp_{"TEMP", std::nullopt};
  // Setting the timeout returns the previous one, which `TearDown` puts back.
  std::chrono::milliseconds saved_ = set_discord_timeout(3000ms);
  // The fixed time is what the start timestamp of an activity is compared with.
  ScopedClock clock_{
      ClockSource{[] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); },
                  nullptr, nullptr}};
};

TEST_F(Discord, ClearWithoutAConnectionTouchesNoSocket) {
  FakeDiscord discord(sock(), ready());
  set_discord_activity(std::nullopt);
  // There is nothing to clear, so not even a listening Discord is contacted.
  EXPECT_EQ(discord.connections(), 0);
}

TEST_F(Discord, OneHandshakeThenCommandsOnOneConnectionAndAClearCloses) {
  FakeDiscord discord(sock(), ready());
  set_discord_activity(DiscordActivity{"Playing Survival", "Minecraft 1.21.1 · Fabric"});
  set_discord_activity(DiscordActivity{"Recording · Survival", "Minecraft 1.21.1 · on a server"});
  EXPECT_EQ(discord.connections(), 1);

  auto frames = discord.frames();
  // One handshake with opcode 0, then the two commands with opcode 1 on the same connection.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].op, 0u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":"1234567890123456789","v":1})");
  EXPECT_EQ(frames[1].op, 1u);
  // Compared as text, since parsing the payload would hide the order of its keys.
  const std::string expected_prefix = R"({"args":{"activity":{"assets":{"large_image":")";
  EXPECT_EQ(frames[1].payload.rfind(expected_prefix, 0), 0u) << frames[1].payload;
  const Json first = Json::parse(frames[1].payload);
  const Json second = Json::parse(frames[2].payload);
  EXPECT_EQ(first["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(first["args"]["pid"], ::getpid());
  EXPECT_EQ(first["args"]["activity"]["details"], "Playing Survival");
  EXPECT_EQ(first["args"]["activity"]["state"], "Minecraft 1.21.1 · Fabric");
  EXPECT_EQ(first["args"]["activity"]["assets"]["large_text"], "Corvane Client");
  EXPECT_TRUE(
      text::ends_with(first["args"]["activity"]["assets"]["large_image"].get<std::string>(), "/icon.png"));
  EXPECT_EQ(first["args"]["activity"]["timestamps"]["start"], 1700000000);
  EXPECT_EQ(second["args"]["activity"]["details"], "Recording · Survival");
  // The pattern of a random UUID: the third group starts with the version 4, the fourth with 8, 9,
  // a or b. Each command needs a fresh one.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first["nonce"].get<std::string>(), uuid));
  EXPECT_NE(first["nonce"], second["nonce"]);

  set_discord_activity(std::nullopt);
  frames = discord.frames();
  // The clear is sent as a frame of its own before the connection is closed.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(Json::parse(frames[3].payload)["args"]["activity"], nullptr);
  // The server notices the close a moment after the call returns, so this has to wait.
  EXPECT_TRUE(eventually([&] { return discord.saw_close(); }));

  // The next set connects again, with a new handshake.
  set_discord_activity(DiscordActivity{"Playing X", "Minecraft 1.20 · Vanilla"});
  EXPECT_EQ(discord.connections(), 2);
}

TEST_F(Discord, SocketsAreTriedInTheirOrder) {
  auto candidates = discord_socket_candidates();
  // Two base folders with three places each and ten numbers per place make 60. Index 10 is number
  // 0 of the second place, 29 is number 9 of the third, and 30 starts the next base folder.
  ASSERT_EQ(candidates.size(), 60u);  // the runtime folder and /tmp
  EXPECT_EQ(candidates[0], sock().string());
  EXPECT_EQ(candidates[10], sock("app/com.discordapp.Discord").string());
  EXPECT_EQ(candidates[29], sock("snap.discord", 9).string());
  EXPECT_EQ(candidates[30], "/tmp/discord-ipc-0");
  {
    test::ScopedEnv tmp("TMP", "");  // set but empty: still a folder
    EXPECT_EQ(discord_socket_candidates()[30], "discord-ipc-0");
  }

  // Nothing listens on the first ten paths, so reaching this one shows that missing sockets are
  // passed over.
  FakeDiscord flatpak(sock("app/com.discordapp.Discord"), ready());
  set_discord_activity(DiscordActivity{"Playing A", "Minecraft 1.21 · Quilt"});
  EXPECT_EQ(flatpak.connections(), 1);
}

TEST_F(Discord, NoDiscordAndNoApplicationId) {
  EXPECT_EQ(test::error_text([] {
              set_discord_activity(DiscordActivity{"a", "b"});
            }),
            "Discord isn't running");
  Settings s = current_settings();
  s.language = "cs";
  store_settings(s);
  EXPECT_EQ(test::error_text([] { set_discord_activity(DiscordActivity{"a", "b"}); }), "Discord neběží");

  // A socket of another user is no Discord of ours.
  if (test::ForeignListener::available()) {
    test::ForeignListener foreign(sock().string());
    EXPECT_EQ(test::error_text([] { set_discord_activity(DiscordActivity{"a", "b"}); }), "Discord neběží");
  }

  FakeDiscord discord(sock(), ready());
  // An id of nothing but blanks counts as not set, and the built-in one is used if the build has
  // one. Without either, the call must fail before it connects.
  s.discordAppId = "   ";
  store_settings(s);
  if (builtin_discord_app_id().empty()) {
    EXPECT_EQ(test::error_text([] {
                set_discord_activity(DiscordActivity{"a", "b"});
              }),
              "Není nastavené ID aplikace pro Discord (nastavení discordAppId)");
    EXPECT_EQ(discord.connections(), 0);
  } else {
    set_discord_activity(DiscordActivity{"a", "b"});
    EXPECT_EQ(Json::parse(discord.frames()[0].payload)["client_id"], builtin_discord_app_id());
  }
}

TEST_F(Discord, RepliesAreNeverExamined) {
  FakeDiscord discord(sock(), [](const Frame&, int i) {
    // Neither a handshake answer that is not JSON nor an ERROR event for the command makes the
    // call fail.
    if (i == 0) return std::pair{frame(1, "not json {"), FakeDiscord::After::Continue};
    return std::pair{frame(1, R"({"cmd":"SET_ACTIVITY","evt":"ERROR","data":{"code":4000}})"),
                     FakeDiscord::After::Continue};
  });
  set_discord_activity(DiscordActivity{"a", "b"});
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(Discord, AnOversizedReplyIsReadToItsEndAndTheConnectionStaysInStep) {
  // The payload is 1048687 bytes, 111 more than the 1 MiB that is kept. If those 111 stayed
  // unread, the next reply would begin with them and they would be taken for its header.
  const std::string big = "{\"data\":\"" + std::string(1048576 + 100, 'x') + "\"}";
  FakeDiscord discord(sock(), [&](const Frame&, int i) {
    return std::pair{i == 0 ? frame(1, big) : frame(1, R"({"ok":true})"), FakeDiscord::After::Continue};
  });
  set_discord_activity(DiscordActivity{"a", "b"});
  set_discord_activity(DiscordActivity{"c", "d"});
  EXPECT_EQ(discord.connections(), 1);
  ASSERT_EQ(discord.frames().size(), 3u);
  EXPECT_EQ(Json::parse(discord.frames()[2].payload)["args"]["activity"]["details"], "c");
}

TEST_F(Discord, FrameReaderCapsThePayload) {
  // With "[1]" in front the payload has 1048584 bytes, 8 more than the cap.
  const std::string big(1048576 + 5, ' ');
  FakeDiscord discord(sock(), [&](const Frame&, int) {
    return std::pair{frame(1, "[1]" + big), FakeDiscord::After::Continue};
  });
  UnixStream s = UnixStream::connect(sock().string());
  // The fake speaks only when spoken to, so a frame has to be sent before there is one to read.
  s.write_all(frame(0, "{}"));
  // The first MiB alone is parsed: "[1]" and spaces is JSON, the rest is dropped unread by JSON.
  EXPECT_EQ(read_discord_frame(s, std::nullopt), Json::parse("[1]"));
}

TEST_F(Discord, AFailedExchangeDropsTheConnection) {
  // Discord closes right after the handshake: the command fails, the next call reconnects.
  FakeDiscord closing(sock(), [](const Frame&, int i) {
    // The index starts again with each connection, so every new handshake succeeds and every
    // command after it fails.
    return std::pair{frame(1, "{}"), i == 0 ? FakeDiscord::After::Close : FakeDiscord::After::Continue};
  });
  EXPECT_NE(test::error_text([] { set_discord_activity(DiscordActivity{"a", "b"}); }), "<no error>");
  // The failed command already dropped the connection, so the clear finds nothing to do and
  // reports no error.
  EXPECT_TRUE(test::error_text([] { set_discord_activity(std::nullopt); }) == "<no error>");  // nothing open
  EXPECT_NE(test::error_text([] { set_discord_activity(DiscordActivity{"a", "b"}); }), "<no error>");
  // One connection for each of the two sets; the clear between them opened none.
  EXPECT_EQ(closing.connections(), 2);
}

TEST_F(Discord, ASilentDiscordCannotHoldTheCaller) {
  // Short, so that waiting for the timeout does not slow the test.
  set_discord_timeout(200ms);
  {
    // Not even the handshake is answered. The block ends this server before the next one listens
    // on the same path.
    FakeDiscord silent(sock(), [](const Frame&, int) {
      return std::pair{std::string(), FakeDiscord::After::Hang};
    });
    EXPECT_EQ(test::error_text([] {
                set_discord_activity(DiscordActivity{"a", "b"});
              }),
              "Connection timed out (os error 110)");
  }
  // A handshake answered, then silence on the command.
  FakeDiscord half(sock(), [](const Frame&, int i) {
    // Here the handshake succeeds, so the error shows that the time limit also covers the wait for
    // the command's reply.
    return i == 0 ? std::pair{frame(1, "{}"), FakeDiscord::After::Continue}
                  : std::pair{std::string(), FakeDiscord::After::Hang};
  });
  EXPECT_EQ(test::error_text([] {
              set_discord_activity(DiscordActivity{"a", "b"});
            }),
            "Connection timed out (os error 110)");
  EXPECT_EQ(test::error_text([] { set_discord_activity(std::nullopt); }), "<no error>");  // dropped already
}

}  // namespace
}  // namespace cv::integrations
