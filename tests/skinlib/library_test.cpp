/*
 * Runs the skin library's commands by name through a registry and checks what they leave behind:
 * the index, the pictures beside it and the accounts they touch. The fixture's add() writes a
 * picture, notes its path as picked for a skin and only then runs the command, because a path
 * outside the data folder is refused otherwise. Noted paths outlive a single command, so they are
 * forgotten around each test. Skins that come from the network are served by fake servers, which
 * also show what was uploaded.
 */
#include "skinlib/library.hpp"

#include <thread>

#include "auth/skins.hpp"
#include "core/user_paths.hpp"
#include "skinlib/commands.hpp"
#include "support/identity_fakes.hpp"
#include "support/skin_upload_fake.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

class SkinLibraryTest : public AccountsTest {
 protected:
  // The base goes first, then the commands are registered, as run() looks them up. Paths noted by
  // an earlier test are dropped, or a refusal expected here could turn into a success.
  void SetUp() override {
    AccountsTest::SetUp();
    skinlib::register_commands(registry);
    forget_user_paths();
  }
  void TearDown() override {
    forget_user_paths();
    AccountsTest::TearDown();
  }
  // Calls the command's body directly on the calling thread, whatever thread it is registered for.
  // The name must be registered, since the lookup's result is dereferenced at once.
  OrderedJson run(const std::string& name, Json args = Json::object()) {
    return registry.find(name)->body(Args(name, std::move(args)), CommandContext{});
  }
  // Turns a command's Error into its text. Success gives a marker that matches no expected
  // message, so a command that should have failed shows up in the comparison. Other exception
  // types pass through and fail the test.
  std::string run_error(const std::string& name, Json args) {
    try {
      run(name, std::move(args));
    } catch (const Error& e) {
      return e.text();
    }
    return "<no error>";
  }
  // Each call overwrites the same in.png, so an entry added earlier can only keep its picture if
  // the library made a copy. Returns the id of the entry.
  std::string add(const std::string& png, const std::string& name, const std::string& variant) {
    const auto path = home.root() / "in.png";
    test::write_text(path, png);
    note_user_paths(PickPurpose::Skin, {path.string()});
    return run("skinlib_add_file", {{"path", path.string()}, {"name", name}, {"variant", variant}})
        .get<std::string>();
  }
  fs::path lib() const { return home.data_dir() / "skin-library"; }
  std::string index_text() const { return test::read_text(lib() / "index.json"); }

  CommandRegistry registry;
  TestClock clock{1'700'000'000};
  // The two pictures differ in bytes and so get different ids.
  const std::string png_a = make_png(64, 64, 100, 'a');
  const std::string png_b = make_png(64, 32, 100, 'b');
};

// The clock argument goes unused: the seconds pass through sleep_for.
void advance(TestClock&, int64_t seconds) { sleep_for(std::chrono::seconds(seconds)); }

TEST_F(SkinLibraryTest, AddingThePictureAgainKeepsItsPlaceAndFirstTime) {
  // The id is the MD5 of the picture's bytes. Name and variant play no part in it, which is why
  // the third add below, with both changed, returns the same id.
  const std::string a = add(png_a, "  First ", "SLIM");
  EXPECT_EQ(a, hash::md5_hex(png_a));
  advance(clock, 10);
  add(png_b, " \t ", "sLiM");
  advance(clock, 10);
  EXPECT_EQ(add(png_a, "Renamed", "wide"), a);
  // The whole text is compared with a stored index, so entry order, times and layout all count.
  EXPECT_EQ(index_text(), test::read_text(std::string(CV_TEST_DATA_DIR) + "/skinlib/index-two.json"));
  EXPECT_EQ(test::read_text(lib() / (a + ".png")), png_a);
}

TEST_F(SkinLibraryTest, VariantsAreStoredInLowerCase) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {{"slim", "slim"},       {"SLIM", "slim"}, {"sLim", "slim"},
               {"classic", "classic"}, {"", "classic"},  {"slimmer", "classic"}};
  for (const auto& c : cases) {
    // Adding the same picture again updates its one entry, so at(0) holds the variant just given.
    // Only the whole word slim in any case counts as slim: slimmer and an empty text both become
    // classic.
    add(png_a, "x", c.given);
    EXPECT_EQ(skinlib::load_skin_library().at(0).variant, c.stored) << c.given;
  }
}

TEST_F(SkinLibraryTest, ListShowsEntriesWithPictures) {
  EXPECT_EQ(dump_compact(run("skinlib_list")), "[]");
  const std::string a = add(png_a, "A", "slim");
  const std::string b = add(png_b, "B", "classic");
  // Only the picture goes; the index still names the entry.
  fs::remove(lib() / (a + ".png"));
  const OrderedJson list = run("skinlib_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(dump_compact(list[0]), R"({"id":")" + b +
                                       R"(","name":"B","variant":"classic","added":1700000000,"file":")" +
                                       (lib() / (b + ".png")).string() + R"("})");
  EXPECT_EQ(skinlib::load_skin_library().size(), 2u);  // hidden, not removed
}

TEST_F(SkinLibraryTest, UnusableIndexReadsEmptyAndIsKeptAside) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{oops"},
      {"not a list", R"({"id":"x"})"},
      {"entry without variant", R"([{"id":"a","name":"n","added":1}])"},
      {"added as text", R"([{"id":"a","name":"n","variant":"slim","added":"1"}])"},
  };
  // Each damaged index is kept under a name of its own, none replacing an earlier copy.
  int n = 0;
  for (const auto& c : cases) {
    test::write_text(lib() / "index.json", c.text);
    // A damaged index reads as an empty list and not as an error, and the add that follows starts
    // from nothing, hence the single entry below.
    EXPECT_EQ(dump_compact(run("skinlib_list")), "[]") << c.what;
    add(png_a, "A", "slim");
    // The first copy has no number, the later ones count from 1: the second round finds n at 1,
    // raises it to 2 and expects index.json.corrupt.1, and the fourth expects
    // index.json.corrupt.3.
    const std::string copy = n++ == 0 ? "index.json.corrupt" : "index.json.corrupt." + std::to_string(n - 1);
    EXPECT_EQ(test::read_text(lib() / copy), c.text) << c.what;
    EXPECT_EQ(skinlib::load_skin_library().size(), 1u);
  }
}

TEST_F(SkinLibraryTest, EntryWithoutAddedReadsAsZeroAndIsWrittenBackSo) {
  // A missing time is tolerated, unlike the missing variant above, which makes the whole index
  // unusable. Fields the library doesn't know are lost at the next write.
  test::write_text(lib() / "index.json", R"([{"id":"abc","name":"Old","variant":"slim","extra":true}])");
  add(png_a, "A", "slim");
  const auto entries = skinlib::load_skin_library();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].added, 0);
  // The line break right after the 0 pins it as a bare number and the last field of its entry.
  EXPECT_NE(index_text().find("\"added\": 0\n"), std::string::npos);
  EXPECT_EQ(index_text().find("extra"), std::string::npos);
}

TEST_F(SkinLibraryTest, Rename) {
  const std::string a = add(png_a, "A", "slim");
  // Both arguments are bad here: the unknown id is reported before the blank name.
  EXPECT_EQ(run_error("skinlib_rename", {{"id", "nope"}, {"name", "  "}}), "skin not in library");
  EXPECT_EQ(run_error("skinlib_rename", {{"id", a}, {"name", " \t"}}), "Jméno nemůže být prázdné");
  english();
  EXPECT_EQ(run_error("skinlib_rename", {{"id", a}, {"name", ""}}), "The name can't be empty");
  run("skinlib_rename", {{"id", a}, {"name", "  New name "}});
  EXPECT_EQ(skinlib::load_skin_library().at(0).name, "New name");
}

TEST_F(SkinLibraryTest, Remove) {
  const std::string a = add(png_a, "A", "slim");
  const std::string b = add(png_b, "B", "slim");
  const std::string before = index_text();
  // A well-formed id that isn't in the library is no error and leaves the index text as it was.
  run("skinlib_remove", {{"id", "0123456789abcdef0123456789abcdef"}});
  EXPECT_EQ(index_text(), before);

  fs::remove(lib() / (a + ".png"));
  run("skinlib_remove", {{"id", a}});  // picture already gone
  run("skinlib_remove", {{"id", b}});
  // Removing the last entry leaves an empty list in the file; the index itself stays.
  EXPECT_EQ(index_text(), "[]");
  EXPECT_FALSE(fs::exists(lib() / (b + ".png")));
}

TEST_F(SkinLibraryTest, IdsThatAreNotPlainNamesNeverReachTheFileSystem) {
  auth::make_offline_account("Alex");
  add(png_a, "A", "slim");
  // Even x.png is refused, as an id is a bare name to which the library adds .png itself.
  for (const char* id : {"../accounts", "..", "", "a/b", "/etc/passwd", "x.png"}) {
    EXPECT_EQ(run_error("skinlib_remove", {{"id", id}}), "invalid skin id") << id;
  }
  EXPECT_TRUE(fs::exists(auth::accounts_path()));
  EXPECT_EQ(skinlib::load_skin_library().size(), 1u);

  // A hand-edited index naming a file elsewhere is neither listed nor read.
  test::write_text(home.data_dir() / "accounts.png", png_a);
  // With .png added, this id would lead from skin-library to the accounts.png written just above.
  // An id found in the index is therefore checked like one from the caller, and apply reports it
  // as invalid although the entry exists.
  test::write_text(lib() / "index.json", R"([{"id":"../accounts","name":"n","variant":"slim","added":1}])");
  EXPECT_EQ(dump_compact(run("skinlib_list")), "[]");
  EXPECT_EQ(run_error("skinlib_apply", {{"account", auth::load_accounts().active}, {"id", "../accounts"}}),
            "invalid skin id");
}

TEST_F(SkinLibraryTest, InvalidPictureAddsNothing) {
  // Both paths are noted as picked, so the failures below come from reading the files and not from
  // the refusal of unpicked paths.
  note_user_paths(PickPurpose::Skin,
                  {(home.root() / "none.png").string(), (home.root() / "bad.png").string()});
  EXPECT_EQ(run_error("skinlib_add_file",
                      {{"path", (home.root() / "none.png").string()}, {"name", ""}, {"variant", ""}})
                    .find("os error 2") != std::string::npos,
            true);
  const auto bad = home.root() / "bad.png";
  test::write_text(bad, "not a png at all, really not");
  EXPECT_EQ(run_error("skinlib_add_file", {{"path", bad.string()}, {"name", ""}, {"variant", ""}}),
            "Skin musí být PNG obrázek");
  // The picture is checked before anything is written: a failed add doesn't even create the
  // library's folder.
  EXPECT_FALSE(fs::exists(lib()));
}

TEST_F(SkinLibraryTest, ReadsOnlyPicturesTheUserHandedOverOrTheDataFolderHolds) {
  const auto outside = home.root() / "elsewhere" / "face.png";
  test::write_text(outside, png_a);
  const std::string refused =
      run_error("skinlib_add_file", {{"path", outside.string()}, {"name", ""}, {"variant", ""}});
  EXPECT_NE(refused.find(outside.string()), std::string::npos) << refused;
  EXPECT_FALSE(fs::exists(lib()));

  // A picture inside the data folder needs no pick.
  const auto inside = home.data_dir() / "skins" / "kept.png";
  test::write_text(inside, png_b);
  EXPECT_EQ(run("skinlib_add_file", {{"path", inside.string()}, {"name", ""}, {"variant", ""}}),
            hash::md5_hex(png_b));
  // An unpicked photo of the user's is not a skin they picked, even if picked as something else.
  note_user_paths(PickPurpose::Icon, {outside.string()});
  // Picking the parent folder for another purpose doesn't open the files in it either.
  note_user_paths(PickPurpose::DataFolder, {outside.parent_path().string()});
  EXPECT_NE(run_error("skinlib_add_file", {{"path", outside.string()}, {"name", ""}, {"variant", ""}})
                .find(outside.string()),
            std::string::npos);
  note_user_paths(PickPurpose::Skin, {outside.string()});
  EXPECT_EQ(run("skinlib_add_file", {{"path", outside.string()}, {"name", ""}, {"variant", ""}}),
            hash::md5_hex(png_a));
}

TEST_F(SkinLibraryTest, ApplyPutsTheEntryOnAnAccount) {
  auth::make_offline_account("Alex");
  const std::string offline = auth::load_accounts().active;
  const std::string a = add(png_a, "A", "SLIM");
  run("skinlib_apply", {{"account", offline}, {"id", a}});
  // The account gets the variant in upper case, while the library's index keeps it in lower case.
  EXPECT_EQ(auth::load_accounts().accounts.at(0).skinVariant, "SLIM");
  EXPECT_EQ(auth::load_accounts().accounts.at(0).skinUrl, auth::offline_skin_prefix() + a + ".png");
  // This id has a valid form, so it passes the check for plain names and fails only at the lookup.
  EXPECT_EQ(run_error("skinlib_apply", {{"account", offline}, {"id", "0123"}}), "skin not in library");

  auto m = msa("M", clock.now() + 3600);
  auth::store_account(m);
  SkinUploadFake services(200);
  EndpointOverride to_fake("MC_SERVICES", services.url());
  run("skinlib_apply", {{"account", m.id}, {"id", a}});
  const auto parts = services.parts();
  ASSERT_EQ(parts.size(), 2u);
  // The upload carries the variant in lower case first, then the unchanged picture.
  EXPECT_EQ(parts[0].data, "slim");
  EXPECT_EQ(parts[1].data, png_a);
}

TEST_F(SkinLibraryTest, AddCurrentReadsOfflineSkinsFromDisk) {
  auth::make_offline_account("Alex");
  const std::string offline = auth::load_accounts().active;
  english();
  EXPECT_EQ(run_error("skinlib_add_current", {{"account", offline}, {"name", ""}}),
            "This account uses the default skin");
  auth::apply_skin(offline, png_b, "slim");
  EXPECT_EQ(run("skinlib_add_current", {{"account", offline}, {"name", "Mine"}}), hash::md5_hex(png_b));
  EXPECT_EQ(skinlib::load_skin_library().at(0).variant, "slim");
  EXPECT_EQ(skinlib::load_skin_library().at(0).name, "Mine");
  // An offline account's skin is read from disk, without a single request to the server.
  EXPECT_EQ(server.total_requests(), 0u);
  EXPECT_EQ(run_error("skinlib_add_current", {{"account", "offline-nobody"}, {"name", ""}}),
            "Add an account first (bottom left)");
}

TEST_F(SkinLibraryTest, AddCurrentDownloadsOtherSkins) {
  auto m = msa("M", clock.now() + 3600);
  m.skinUrl = server.url() + "/tex/m.png";
  m.skinVariant = "CLASSIC";
  auth::store_account(m);
  FakeResponse png;
  png.body = png_a;
  png.content_type = "image/png";
  server.serve("GET", "/tex/m.png", png);
  EXPECT_EQ(run("skinlib_add_current", {{"account", m.id}, {"name", ""}}), hash::md5_hex(png_a));
  // An empty name becomes Skin, and the account's CLASSIC is stored in lower case.
  EXPECT_EQ(skinlib::load_skin_library().at(0).name, "Skin");
  EXPECT_EQ(skinlib::load_skin_library().at(0).variant, "classic");

  // Only http and https addresses are fetched; any other scheme ends in an error that says so.
  auth::set_account_skin(m.id, "ftp://elsewhere/skin.png", "SLIM");
  EXPECT_NE(run_error("skinlib_add_current", {{"account", m.id}, {"name", ""}}).find("not an http or https"),
            std::string::npos);
}

TEST_F(SkinLibraryTest, AddPlayerNamesTheEntryAfterThePlayer) {
  server.serve("GET", "/users/profiles/minecraft/Notch",
               json_reply({{"id", "069a79f444e94726a5befca90e38aaf5"}}));
  // The lookup takes three steps: the player's name gives an id, the id gives a profile, and the
  // profile's Base64 property holds this JSON with the picture's address. It names no model, so
  // the variant becomes classic.
  const Json textures = {{"textures", {{"SKIN", {{"url", server.url() + "/tex/n.png"}}}}}};
  server.serve(
      "GET", "/session/minecraft/profile/069a79f444e94726a5befca90e38aaf5",
      json_reply({{"properties",
                   {{{"name", "textures"}, {"value", hash::base64_encode(dump_compact(textures))}}}}}));
  FakeResponse png;
  png.body = png_b;
  server.serve("GET", "/tex/n.png", png);
  // The spaces around the player are cut before the request, as the server only knows the path
  // ending in Notch. A blank entry name falls back to the player's.
  EXPECT_EQ(run("skinlib_add_player", {{"player", " Notch "}, {"name", "  "}}), hash::md5_hex(png_b));
  EXPECT_EQ(skinlib::load_skin_library().at(0).name, "Notch");
  EXPECT_EQ(skinlib::load_skin_library().at(0).variant, "classic");
  // The same picture keeps its single entry, which now takes the given name.
  run("skinlib_add_player", {{"player", "Notch"}, {"name", " Hero "}});
  EXPECT_EQ(skinlib::load_skin_library().at(0).name, "Hero");
}

TEST_F(SkinLibraryTest, ConcurrentAddsKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Six threads add four pictures each, made with the letters a to x: the last is 'a' + 5 * 4 +
    // 3. All 24 differ, so an add that overwrote another thread's index would leave fewer than 24
    // entries.
    threads.emplace_back([t] {
      for (int i = 0; i < 4; ++i)
        skinlib::add_to_skin_library("s", make_png(64, 64, 100, char('a' + t * 4 + i)), "slim");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(skinlib::load_skin_library().size(), 24u);
}

TEST(SkinLibraryCommands, AreRegisteredWithTheirThreads) {
  CommandRegistry r;
  skinlib::register_commands(r);
  // The commands that may use the network, to look up, download or upload a skin, run as tasks;
  // those that only touch local files run on the main thread.
  const std::map<std::string, RunsOn> want = {
      {"skinlib_list", RunsOn::Main},       {"skinlib_add_file", RunsOn::Main},
      {"skinlib_add_player", RunsOn::Task}, {"skinlib_add_current", RunsOn::Task},
      {"skinlib_apply", RunsOn::Task},      {"skinlib_rename", RunsOn::Main},
      {"skinlib_remove", RunsOn::Main},
  };
  // Comparing the counts catches a command missing from this table; the loop catches one that
  // isn't registered.
  EXPECT_EQ(r.names().size(), want.size());
  for (const auto& [name, runs] : want) {
    ASSERT_NE(r.find(name), nullptr) << name;
    EXPECT_EQ(r.find(name)->runs_on, runs) << name;
  }
}

}  // namespace
}  // namespace cv::test
