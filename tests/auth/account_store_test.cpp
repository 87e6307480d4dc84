/*
 * Tests the account store through the commands that the page calls, and through the store
 * functions where a command would hide the detail. Most tests seed or write the accounts file, run
 * a command, then load the file again to check the order of accounts, the active id and the stored
 * fields. The fake social service counts how often its session was cleared, which shows whether
 * the active account really changed hands. Later tests cover the file itself: its exact text, its
 * permissions, damaged content and writers on several threads.
 */
#include <sys/stat.h>

#include <future>
#include <thread>

#include "auth/account.hpp"
#include "auth/commands.hpp"
#include "core/commands.hpp"
#include "support/identity_fakes.hpp"

namespace cv::test {
namespace {

using auth::Account;
using auth::load_accounts;

class AccountStoreTest : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    auth::register_commands(registry);
  }
  // Calls the command body directly on the test's thread, whatever thread the command is
  // registered for; that registration is checked by the last test.
  OrderedJson run(const std::string& name, Json args = Json::object()) {
    const Command* c = registry.find(name);
    EXPECT_NE(c, nullptr) << name;
    return c->body(Args(name, std::move(args)), CommandContext{});
  }
  std::string run_error(const std::string& name, Json args) {
    try {
      run(name, std::move(args));
    } catch (const Error& e) {
      return e.text();
    }
    // A text that no real error uses, so a command that wrongly succeeds fails the comparison
    // instead of passing unnoticed.
    return "<no error>";
  }
  // Keeps the stored order, which matters because a re-added account moves to the end and a
  // removal picks the first one left.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& a : load_accounts().accounts) out.push_back(a.id);
    return out;
  }
  CommandRegistry registry;
};

// The values are written without dashes, and the 13th hex digit is the UUID version: 3d5cec06bd15
// is followed by 3. "Notch" and "notch" must differ, so the name may not be lower-cased before
// hashing.
TEST(OfflineUuid, IsVersionThreeOfTheOfflinePlayerName) {
  struct Case {
    const char* name;
    const char* uuid;
  } cases[] = {
      {"abc", "3d5cec06bd1531fa982f5dac8c06f1c7"},
      {"Notch", "b50ad385829d3141a2167e7d7539ba7f"},
      {"notch", "42653081a90e3475b3d63550cdb43f8e"},  // case is kept
  };
  for (const auto& c : cases) EXPECT_EQ(auth::offline_uuid(c.name), c.uuid) << c.name;
}

TEST_F(AccountStoreTest, OfflineNameIsTrimmedAndStoredAsActive) {
  run("add_offline_account", {{"name", "  Steve_1 \t"}});
  const auto s = load_accounts();
  ASSERT_EQ(s.accounts.size(), 1u);
  const Account& a = s.accounts[0];
  EXPECT_EQ(a.username, "Steve_1");
  // The uuid, and the id made from it, must come from the trimmed name; hashing the raw input
  // would give the same player a second account.
  EXPECT_EQ(a.uuid, auth::offline_uuid("Steve_1"));
  EXPECT_EQ(a.id, "offline-" + a.uuid);
  EXPECT_EQ(a.kind, "offline");
  EXPECT_EQ(a.accessToken, "0");
  EXPECT_EQ(a.expiresAt, 0);
  EXPECT_EQ(s.active, a.id);
  // Going from no active account to this one already counts as a change, so the old social session
  // is dropped and the page is told.
  EXPECT_EQ(social.cleared.load(), 1);
  ASSERT_EQ(social.events.size(), 1u);
  EXPECT_EQ(social.events[0], OrderedJson({{"type", "signed-out"}}));
}

TEST_F(AccountStoreTest, BadOfflineNamesAreRejectedInTheUsersLanguage) {
  // Covers both length limits (2 and 17 characters), inner spaces, letters outside ASCII although
  // "Jiří" has an allowed length, and input that is empty before or after trimming.
  for (const char* name : {"ab", "abcdefghijklmnopq", "a b c", "Jiří", "", "   "}) {
    EXPECT_EQ(run_error("add_offline_account", {{"name", name}}),
              "Jméno musí mít 3–16 znaků (písmena, čísla, _)")
        << name;
  }
  english();
  EXPECT_EQ(run_error("add_offline_account", {{"name", "x"}}),
            "The name must be 3–16 characters (letters, numbers, _)");
  // A refused name must leave no trace: nothing is stored and the social session stays as it was.
  EXPECT_TRUE(load_accounts().accounts.empty());
  EXPECT_EQ(social.cleared.load(), 0);
}

TEST_F(AccountStoreTest, SameOfflineNameTwiceLeavesOneAccountLastAndActiveWithoutSkin) {
  run("add_offline_account", {{"name", "Alex"}});
  const std::string alex = load_accounts().active;
  // Gives the first Alex a skin so that the re-add below can show that the account is replaced,
  // not merged with the old entry.
  auth::set_account_skin(alex, "https://x/skin.png", "SLIM");
  run("add_offline_account", {{"name", "Bob"}});
  EXPECT_EQ(social.cleared.load(), 2);

  run("add_offline_account", {{"name", "Alex"}});
  // Alex was first and is now last: the old entry is removed and the new one appended under the
  // same id.
  EXPECT_EQ(ids(), (std::vector<std::string>{"offline-" + auth::offline_uuid("Bob"), alex}));
  const auto s = load_accounts();
  EXPECT_EQ(s.active, alex);
  EXPECT_EQ(s.accounts[1].skinUrl, "");
  EXPECT_EQ(s.accounts[1].skinVariant, "");
  EXPECT_EQ(social.cleared.load(), 3);  // Bob was active in between

  run("add_offline_account", {{"name", "Alex"}});
  EXPECT_EQ(social.cleared.load(), 3);  // already active: no hand-over
}

TEST_F(AccountStoreTest, RemovalPicksTheFirstRemainingAccount) {
  // The order of this list decides the outcome: once A is gone, B is the first one left and
  // becomes active, not C.
  seed({msa("A", 0), msa("B", 0), msa("C", 0)}, "msa-A");
  run("remove_account", {{"id", "msa-A"}});
  EXPECT_EQ(load_accounts().active, "msa-B");
  EXPECT_EQ(social.cleared.load(), 1);

  run("remove_account", {{"id", "nope"}});  // unknown id: success, nothing changes
  EXPECT_EQ(ids(), (std::vector<std::string>{"msa-B", "msa-C"}));
  EXPECT_EQ(social.cleared.load(), 1);

  run("remove_account", {{"id", "msa-C"}});  // not the active one
  EXPECT_EQ(social.cleared.load(), 1);
  run("remove_account", {{"id", "msa-B"}});
  // With nobody left to take over, the active id becomes empty and does not keep naming the
  // removed account.
  EXPECT_EQ(load_accounts().active, "");
  EXPECT_TRUE(load_accounts().accounts.empty());
}

TEST_F(AccountStoreTest, BackgroundSocialSignInFailureIsOnlyLogged) {
  // Shared with the log callback, which may run on a background thread, so that both objects live
  // as long as the callback does.
  auto line = std::make_shared<std::promise<std::string>>();
  auto seen = std::make_shared<std::atomic<bool>>(false);
  log::set_capture([line, seen](const std::string& l) {
    // exchange lets only the first matching line through; a second set_value on the same promise
    // would throw inside the logger.
    if (l.find("sign-in after account switch") != std::string::npos && !seen->exchange(true))
      line->set_value(l);
  });
  // Must be in place before the account is added, since that is what starts the sign-in. The
  // command still returns normally because the error is raised in the background.
  ScopedServices offline([](Services& s) { s.social.sign_in = [] { throw Error("service offline"); }; });
  run("add_offline_account", {{"name", "Alex"}});
  auto got = line->get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string l = got.get();
  EXPECT_NE(l.find("DEBUG social] social: sign-in after account switch skipped: service offline"),
            std::string::npos)
      << l;
  log::set_capture(nullptr);
}

TEST_F(AccountStoreTest, SetActiveAccount) {
  seed({msa("A", 0), msa("B", 0)}, "msa-A");
  run("set_active_account", {{"id", "msa-A"}});
  // Choosing the account that is already active is no change, so the session is kept.
  EXPECT_EQ(social.cleared.load(), 0);
  run("set_active_account", {{"id", "msa-B"}});
  EXPECT_EQ(load_accounts().active, "msa-B");
  EXPECT_EQ(social.cleared.load(), 1);
  EXPECT_EQ(run_error("set_active_account", {{"id", "msa-X"}}), "Účet neexistuje");
  // The unknown id is refused before anything is written, so B stays active.
  EXPECT_EQ(load_accounts().active, "msa-B");
}

TEST_F(AccountStoreTest, SummariesCarryNoTokens) {
  seed({msa("A", 99), msa("B", 99)}, "msa-B");
  const OrderedJson list = run("list_accounts");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(
      dump_compact(list[1]),
      R"({"id":"msa-B","kind":"msa","username":"PlayerB","uuid":"B","skinUrl":"","skinVariant":"","active":true})");
  EXPECT_EQ(list[0]["active"], false);
  // Searches the whole dump instead of checking known fields, so a secret added later under a new
  // key would be caught as well.
  const std::string text = dump_compact(list);
  EXPECT_EQ(text.find("refresh-"), std::string::npos);
  EXPECT_EQ(text.find("xuid-"), std::string::npos);
  EXPECT_EQ(text.find(msa("A", 0).accessToken), std::string::npos);

  // The summary compares ids, so a store whose active id matches no account simply marks none as
  // active.
  seed({msa("A", 99)}, "msa-gone");  // active names no account
  EXPECT_EQ(run("list_accounts")[0]["active"], false);
}

TEST_F(AccountStoreTest, FileIsSortedPrivateAndWrittenWhole) {
  // The keys are out of order, one is unknown ("extra"), and refreshToken and expiresAt are
  // absent, so a single load and store shows sorting and defaults at once.
  test::write_text(auth::accounts_path(),
                   R"({"active":"msa-A","accounts":[{"xuid":"x","id":"msa-A","kind":"msa","username":"A",)"
                   R"("uuid":"u","accessToken":"t","skinUrl":"","skinVariant":"","extra":1}]})");
  EXPECT_EQ(load_accounts().accounts.at(0).refreshToken, "");  // missing keys take defaults
  auth::store_account(load_accounts().accounts.at(0));
  const std::string expected = test::read_text(std::string(CV_TEST_DATA_DIR) + "/auth/accounts-sorted.json");
  EXPECT_EQ(test::read_text(auth::accounts_path()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(auth::accounts_path().c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone,
  // because the file holds tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountStoreTest, UnusableStoreReadsEmptyAndIsKeptAsideBeforeTheNextWrite) {
  // Valid JSON with a wrong type: "soon" is not a number. One bad field makes the whole store read
  // as empty.
  const std::string broken = R"({"active":"a","accounts":[{"id":"a","expiresAt":"soon"}]})";
  test::write_text(auth::accounts_path(), broken);
  EXPECT_TRUE(load_accounts().accounts.empty());
  EXPECT_EQ(dump_compact(run("list_accounts")), "[]");

  run("add_offline_account", {{"name", "Alex"}});
  EXPECT_EQ(load_accounts().accounts.size(), 1u);
  auto aside = auth::accounts_path();
  // Appends to the full file name, so the copy sits beside the accounts file with its original
  // extension still in place.
  aside += ".corrupt";
  EXPECT_EQ(test::read_text(aside), broken);

  // Damaged again: the first copy, with whatever tokens it held, stays; the second is kept apart.
  const std::string again = R"({"active":"b","accounts":[{"id":"b","refreshToken":"rt-2",)";
  // This time the text is cut off in the middle, so it fails as JSON and not because of a field's
  // type.
  test::write_text(auth::accounts_path(), again);
  ::chmod(auth::accounts_path().c_str(), 0644);
  run("add_offline_account", {{"name", "Steve"}});
  EXPECT_EQ(test::read_text(aside), broken);
  auto later = aside;
  later += ".1";
  EXPECT_EQ(test::read_text(later), again);
  struct stat st {};
  ASSERT_EQ(::stat(later.c_str(), &st), 0);
  // The damaged file was opened up to 0644 above, so the copy must have had its permissions
  // tightened and not carried over.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountStoreTest, ConcurrentChangesKeepEveryAccount) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      // t * 4 + i gives each call its own number from 0 to 23 (thread 2, step 3 makes Player_11),
      // so no account can replace another.
      for (int i = 0; i < 4; ++i) auth::make_offline_account("Player_" + std::to_string(t * 4 + i));
    });
  }
  for (auto& t : threads) t.join();
  // If two threads read the same store and both wrote it back, one account would be lost and the
  // count would fall below 24.
  EXPECT_EQ(load_accounts().accounts.size(), 24u);
}

TEST_F(AccountStoreTest, DuplicateKeysLastWins) {
  test::write_text(auth::accounts_path(), R"({"active":"x","active":"msa-A","accounts":[]})");
  // The account list is empty, so this also shows that loading does not check the active id
  // against the accounts.
  EXPECT_EQ(load_accounts().active, "msa-A");
}

TEST_F(AccountStoreTest, SetAccountSkinOfAnUnknownAccountFails) {
  english();
  EXPECT_THROW(
      {
        try {
          auth::set_account_skin("nope", "u", "v");
        } catch (const Error& e) {
          EXPECT_EQ(e.text(), "That account doesn't exist");
          // Rethrown so that EXPECT_THROW sees it; the inner catch is only there to compare the
          // text.
          throw;
        }
      },
      Error);
}

TEST(AccountCommands, AreRegisteredWithTheirThreads) {
  CommandRegistry r;
  auth::register_commands(r);
  const std::map<std::string, RunsOn> want = {
      {"list_accounts", RunsOn::Main},      {"add_offline_account", RunsOn::Main},
      {"set_active_account", RunsOn::Main}, {"remove_account", RunsOn::Main},
      {"ms_login_start", RunsOn::Task},     {"ms_login_poll", RunsOn::Task},
      {"ms_login_cancel", RunsOn::Main},    {"get_capes", RunsOn::Task},
      {"set_cape", RunsOn::Task},           {"upload_skin", RunsOn::Task},
      {"skin_from_player", RunsOn::Task},   {"reset_skin", RunsOn::Task},
  };
  // Together with the lookups below, the equal count means that the two sets match: an extra
  // command fails here, a missing one there.
  EXPECT_EQ(r.names().size(), want.size());
  for (const auto& [name, runs] : want) {
    const Command* c = r.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->runs_on, runs) << name;
  }
}

}  // namespace
}  // namespace cv::test
