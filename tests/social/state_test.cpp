/*
 * These tests pin down the process-wide friends state: the signed-in session with its generation
 * number, the current presence, the slot holding the outgoing message queue, and the ring of
 * recent events. Signing in and clearing both raise the generation, and that number decides
 * whether a connection may still take the sender slot. Messages pass through the slot into a
 * SocialOutbox, while events go to numbered storage that readers poll or wait on. The state
 * outlives a single test, so counters are compared with a value read at the start.
 */
#include "social/state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "social/fixture.hpp"

namespace cv::test {
namespace {

using namespace cv::social;

class SocialStateTest : public SocialTest {};

// The session and token getters throw the translated text when nobody is signed in, while the uuid
// getter reports the same state quietly as nullopt.
TEST_F(SocialStateTest, SignedOutGuardsSpeakTheUsersLanguage) {
  const struct {
    std::string language, text;
  } cases[] = {
      {"en", "You're not signed in to friends"},
      {"cs", "Nejsi přihlášený do přátel"},
      {"EN", "Nejsi přihlášený do přátel"},  // only exactly "en" is English
  };
  for (const auto& c : cases) {
    use_language(c.language);
    EXPECT_EQ(error_text([] { current_social_session(); }), c.text) << c.language;
    EXPECT_EQ(error_text([] { current_social_token(); }), c.text) << c.language;
  }
  EXPECT_EQ(social_signed_in_uuid(), std::nullopt);
}

// With start at 5, the first sign-in gives 6, the replacing one 7, and the two clears 8 and 9.
TEST_F(SocialStateTest, InstallAndClearMoveTheGenerationOn) {
  const uint64_t start = social_session_generation();
  const uint64_t first = sign_in_as("Alex", "u-a", "tok-a");
  EXPECT_EQ(first, start + 1);
  EXPECT_EQ(current_social_session().name, "Alex");
  EXPECT_EQ(current_social_token(), "tok-a");
  EXPECT_EQ(social_signed_in_uuid(), "u-a");

  EXPECT_EQ(sign_in_as("Steve", "u-s", "tok-s"), start + 2);  // replaces the session
  EXPECT_EQ(social_signed_in_uuid(), "u-s");

  clear_social_session();
  EXPECT_EQ(social_session_generation(), start + 3);
  EXPECT_EQ(social_signed_in_uuid(), std::nullopt);
  clear_social_session();  // while signed out it still moves on
  EXPECT_EQ(social_session_generation(), start + 4);
}

// A field of another type becomes an empty string and is not converted: the number 7 does not turn
// into "7". A reply that is no object is accepted the same way.
TEST_F(SocialStateTest, SessionFromReplyTakesOnlyStrings) {
  const auto s = session_from_reply(Json{{"token", "t"}, {"uuid", 7}, {"name", nullptr}});
  EXPECT_EQ(s.token, "t");
  EXPECT_EQ(s.uuid, "");
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(session_from_reply(Json("not an object")).token, "");
}

TEST_F(SocialStateTest, PresenceIsKeptWhileNoConnectionAndAnnouncedWhenOneIs) {
  EXPECT_EQ(current_presence(), (Json{{"state", "online"}}));
  set_presence(Json{{"state", "playing"}, {"server", nullptr}});  // nobody listening: dropped
  EXPECT_EQ(current_presence()["state"], "playing");

  auto outbox = std::make_shared<SocialOutbox>();
  install_social_ws_sender(outbox);
  // The earlier "playing" was not queued for later, so the first message popped below is this one.
  set_presence(Json{{"state", "online"}});
  send_social_ws(Json{{"to", "u-2"}, {"type", "typing"}});
  EXPECT_EQ(outbox->try_pop(), R"({"presence":{"state":"online"},"type":"presence"})");
  EXPECT_EQ(outbox->try_pop(), R"({"to":"u-2","type":"typing"})");
  EXPECT_EQ(outbox->try_pop(), std::nullopt);

  outbox->close();  // the connection ended: the slot keeps the closed end, messages are dropped
  send_social_ws(Json{{"type", "typing"}});
  EXPECT_EQ(outbox->try_pop(), std::nullopt);
}

// Unlike closing the outbox, clearing the session removes it from the slot, so a later send has
// nowhere to go.
TEST_F(SocialStateTest, ClearEmptiesTheSenderSlot) {
  sign_in_as("Alex");
  auto outbox = std::make_shared<SocialOutbox>();
  install_social_ws_sender(outbox);
  clear_social_session();
  EXPECT_EQ(social_ws_sender(), nullptr);
  send_social_ws(Json{{"type", "typing"}});
  EXPECT_EQ(outbox->try_pop(), std::nullopt);
}

TEST_F(SocialStateTest, AnOlderSessionCannotTakeTheSenderSlot) {
  // Both sign-ins use the same name, so the generation alone tells the sessions apart.
  const uint64_t old_generation = sign_in_as("Alex");
  const uint64_t new_generation = sign_in_as("Alex");
  auto newer = std::make_shared<SocialOutbox>();
  EXPECT_TRUE(install_social_ws_sender_for(new_generation, newer));
  EXPECT_FALSE(install_social_ws_sender_for(old_generation, std::make_shared<SocialOutbox>()));
  EXPECT_EQ(social_ws_sender(), newer);
}

TEST_F(SocialStateTest, OutboxDrainsAfterCloseThenEnds) {
  SocialOutbox box;
  EXPECT_TRUE(box.push("a"));
  box.close();
  EXPECT_FALSE(box.push("b"));
  EXPECT_EQ(box.pop(), "a");
  EXPECT_EQ(box.pop(), std::nullopt);  // closed and empty: no wait

  // The pop may begin before or after the close; if close did not wake a blocked pop, this test
  // would hang.
  SocialOutbox waiting;
  std::thread closer([&] { waiting.close(); });
  EXPECT_EQ(waiting.pop(), std::nullopt);
  closer.join();
}

TEST_F(SocialStateTest, RingNumbersEventsAndKeepsTheNewest200) {
  const uint64_t base = social_events_after(0).counter;  // the ring lives as long as the process
  for (int i = 1; i <= 250; ++i) emit_social_event(Json{{"i", i}});

  // Of 250 events the ring holds 200, so the oldest 50 are gone and the first one left is 51.
  auto all = social_events_after(0);
  EXPECT_EQ(all.counter, base + 250);
  ASSERT_EQ(all.events.size(), kSocialEventRingSize);
  EXPECT_EQ(all.events.front()["i"], 51);
  EXPECT_EQ(all.events.back()["i"], 250);

  auto tail = social_events_after(base + 248);
  ASSERT_EQ(tail.events.size(), 2u);
  EXPECT_EQ(tail.events[0]["i"], 249);
  EXPECT_TRUE(social_events_after(base + 250).events.empty());

  // The page's event sink is not bound by the ring size and receives the full 250.
  auto page = events.named("social-event");
  ASSERT_EQ(page.size(), 250u);
  EXPECT_EQ(page.back().payload, (OrderedJson{{"i", 250}}));
}

TEST_F(SocialStateTest, AWaitingReaderWakesOnTheNextEvent) {
  // The mark is read before the thread starts, so the event counts as new even if it is emitted
  // before the wait begins.
  const uint64_t mark = social_events_after(0).counter;
  SocialEventBatch got;
  std::thread reader([&] { got = wait_social_events_after(mark, std::chrono::minutes(5)); });
  // The reader may start waiting before or after the event; either way it gets it.
  emit_social_event(Json{{"type", "connected"}});
  // The reader writes got without a lock; it may be read here only after the join.
  reader.join();
  EXPECT_EQ(got.counter, mark + 1);
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0]["type"], "connected");

  auto none = wait_social_events_after(mark + 1, std::chrono::milliseconds(0));
  EXPECT_TRUE(none.events.empty());
  EXPECT_EQ(none.counter, mark + 1);
}

}  // namespace
}  // namespace cv::test
