/*
 * Checks skins and capes from the picked file to the stored account. Offline accounts keep the
 * picture in a local folder under its MD5 digest and pass the change on to the social service,
 * while Microsoft accounts send it to the Minecraft services and store what the profile then
 * reports. Further tests look up another player's skin by name and map stored skin addresses back
 * to local files. Most go through the command bodies or the auth functions, then compare the
 * account store, the disk and the recorded requests.
 */
#include "auth/skins.hpp"

#include "auth/commands.hpp"
#include "core/commands.hpp"
#include "core/user_paths.hpp"
#include "support/identity_fakes.hpp"
#include "support/skin_upload_fake.hpp"

namespace cv::test {
namespace {

TEST(ValidateSkinPng, ChecksSignatureSizeAndLengthInThatOrder) {
  std::string bad_chunk = make_png(64, 64);
  // Bytes 0 to 7 are the PNG signature and 8 to 11 the length of the first chunk, so its type
  // starts at byte 12. A PNG must begin with IHDR, hence this one is refused although its
  // signature is right.
  bad_chunk.replace(12, 4, "IDAT");
  // The cases fix the order of the checks: 64×128 at 70000 bytes breaks two rules and must report
  // the pixels, not the length. The length limit is inclusive, so 65536 passes and 65537 fails.
  // Width and height end at byte 24, so a file cut to 23 bytes has no complete header.
  struct Case {
    std::string bytes;
    const char* message;  // empty: accepted
  } cases[] = {
      {make_png(64, 64), ""},
      {make_png(64, 32), ""},
      {make_png(64, 64, 65536), ""},
      {make_png(64, 64, 65537), "Soubor skinu je moc velký"},
      {make_png(32, 64), "Skin musí mít 64×64 (nebo starý 64×32) pixelů, tenhle má 32×64"},
      {make_png(64, 128, 70000), "Skin musí mít 64×64 (nebo starý 64×32) pixelů, tenhle má 64×128"},
      {make_png(64, 64).substr(0, 23), "Skin musí být PNG obrázek"},
      {bad_chunk, "Skin musí být PNG obrázek"},
      {"GIF89a" + std::string(100, 'x'), "Skin musí být PNG obrázek"},
  };
  IsolatedHome home;
  for (const auto& c : cases) {
    const std::string got = error_text([&] { auth::validate_skin_png(c.bytes); });
    // An empty message starts with the terminating zero, which makes *c.message false and selects
    // the "no error" marker.
    EXPECT_EQ(got, *c.message ? c.message : "<no error>") << c.bytes.size();
  }
  // The wording follows the language setting at the time of the call, so the same checks now
  // answer in English.
  change_settings([](Settings& s) { s.language = "en"; });
  EXPECT_EQ(error_text([] { auth::validate_skin_png(make_png(64, 64, 65537)); }),
            "The skin file is too large");
  EXPECT_EQ(error_text([] { auth::validate_skin_png(make_png(1, 2)); }),
            "The skin must be 64×64 (or legacy 64×32) pixels, this one is 1×2");
  EXPECT_EQ(error_text([] { auth::validate_skin_png("x"); }), "The skin must be a PNG image");
}

// Adds the registered auth commands and one offline account, which is the active one, to the
// accounts fixture.
class SkinsTest : public AccountsTest {
 protected:
  // The base set-up has to come first, because creating the account already writes to the store. A
  // newly made account becomes the active one, which is how its id is found.
  void SetUp() override {
    AccountsTest::SetUp();
    auth::register_commands(registry);
    auth::make_offline_account("Alex");
    offline_id = auth::load_accounts().active;
  }
  // Calls the command body directly. The result of find() is dereferenced unchecked, so the name
  // must be a registered one.
  OrderedJson run(const std::string& name, Json args) {
    return registry.find(name)->body(Args(name, std::move(args)), CommandContext{});
  }
  std::string run_error(const std::string& name, Json args) {
    return error_text([&] { run(name, std::move(args)); });
  }
  // Loads the store again on each call, so it sees what was saved and not a copy held by the test.
  // An unknown id marks the test as failed and yields an empty account, which lets the test run
  // on.
  auth::Account stored(const std::string& id) {
    for (const auto& a : auth::load_accounts().accounts)
      if (a.id == id) return a;
    ADD_FAILURE() << "no account " << id;
    return {};
  }
  // The token runs out an hour after the test clock's present time, so it is still current when
  // the commands use it.
  std::string seed_msa() {
    auto a = msa("M", clock.now() + 3600);
    auth::store_account(a);
    return a.id;
  }
  // Writes the picture and also notes its path as picked by the user; without that note
  // upload_skin refuses the file. The name is fixed, so a later call overwrites the earlier
  // picture.
  std::filesystem::path skin_file(const std::string& png) {
    auto p = home.root() / "picked.png";
    test::write_text(p, png);
    note_user_paths(PickPurpose::Skin, {p.string()});
    return p;
  }
  CommandRegistry registry;
  TestClock clock;
  std::string offline_id;
};

TEST_F(SkinsTest, OfflineSkinIsStoredByDigestAndMirrored) {
  const std::string png = make_png(64, 64, 300, 'a');
  const std::string md5 = hash::md5_hex(png);
  // The case of the variant does not matter, and uploading the same bytes twice leads to the same
  // digest and the same address.
  for (const char* variant : {"SlIm", "slim"}) {
    run("upload_skin", {{"id", offline_id}, {"path", skin_file(png).string()}, {"variant", variant}});
    const auto a = stored(offline_id);
    EXPECT_EQ(a.skinUrl, auth::offline_skin_prefix() + md5 + ".png");
    EXPECT_EQ(a.skinVariant, "SLIM");
  }
  EXPECT_EQ(test::read_text(home.data_dir() / "skins" / (md5 + ".png")), png);
  EXPECT_EQ(auth::local_skin_for_url(stored(offline_id).skinUrl), home.data_dir() / "skins" / (md5 + ".png"));
  // Whatever is not "slim" is stored as CLASSIC, including an empty or unknown variant.
  for (const char* variant : {"classic", "", "wide"}) {
    auth::apply_skin(offline_id, png, variant);
    EXPECT_EQ(stored(offline_id).skinVariant, "CLASSIC") << variant;
  }
  // Two uploads through the command and three direct calls make five mirrored changes, so even an
  // unchanged picture is passed on again.
  ASSERT_EQ(social.mirrored.size(), 5u);
  EXPECT_EQ(social.mirrored.back().skinUrl, stored(offline_id).skinUrl);
  EXPECT_EQ(server.total_requests(), 0u);
}

TEST_F(SkinsTest, MirrorFailureNeverFailsTheChange) {
  // Replaces the social upload with one that throws. The account change must stand on its own, for
  // setting a skin and for resetting it.
  ScopedServices down(
      [](Services& s) { s.social.upload_skin = [](const std::string&) { throw Error("social down"); }; });
  EXPECT_NO_THROW(auth::apply_skin(offline_id, make_png(64, 64), "slim"));
  EXPECT_NO_THROW(auth::reset_skin(offline_id));
}

TEST_F(SkinsTest, InvalidSkinChangesNothing) {
  const std::string before = test::read_text(auth::accounts_path());
  EXPECT_EQ(
      run_error("upload_skin",
                {{"id", offline_id}, {"path", skin_file(make_png(32, 32)).string()}, {"variant", "slim"}}),
      "Skin musí mít 64×64 (nebo starý 64×32) pixelů, tenhle má 32×32");
  EXPECT_EQ(test::read_text(auth::accounts_path()), before);
  // The folder does not even exist, which shows that the picture is checked before anything is
  // written.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "skins"));
  EXPECT_TRUE(social.mirrored.empty());
  // A huge file is not read whole, yet reports what the whole file would.
  std::string big = make_png(64, 64, 5 << 20);
  EXPECT_EQ(
      run_error("upload_skin", {{"id", offline_id}, {"path", skin_file(big).string()}, {"variant", ""}}),
      "Soubor skinu je moc velký");
  const auto missing = home.root() / "missing.png";
  // Noted as picked, so that the failure comes from opening the absent file and not from the check
  // on picked paths.
  note_user_paths(PickPurpose::Skin, {missing.string()});
  EXPECT_NE(run_error("upload_skin", {{"id", offline_id}, {"path", missing.string()}, {"variant", ""}})
                .find("os error 2"),
            std::string::npos);
  // A picture the user never handed over is not read, however valid it is.
  const auto elsewhere = home.root() / "elsewhere.png";
  test::write_text(elsewhere, make_png(64, 64));
  EXPECT_EQ(run_error("upload_skin", {{"id", offline_id}, {"path", elsewhere.string()}, {"variant", ""}}),
            "Použít jde jen soubory, které jsi vybral nebo přetáhl: " + elsewhere.string());
  // The file is valid and picked, which leaves the unknown account id as the only reason to fail.
  EXPECT_EQ(
      run_error("upload_skin",
                {{"id", "offline-nobody"}, {"path", skin_file(make_png(64, 64)).string()}, {"variant", ""}}),
      "Nejdřív přidej účet (vlevo dole)");
}

TEST_F(SkinsTest, OfflineResetKeepsTheFile) {
  const std::string png = make_png(64, 32);
  auth::apply_skin(offline_id, png, "classic");
  run("reset_skin", {{"id", offline_id}});
  EXPECT_EQ(stored(offline_id).skinUrl, "");
  EXPECT_EQ(stored(offline_id).skinVariant, "");
  // Files are named by content, and the reset only clears the account's fields, so the picture
  // stays on disk.
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "skins" / (hash::md5_hex(png) + ".png")));
  // One change from setting the skin and one from the reset: clearing a skin is mirrored too.
  EXPECT_EQ(social.mirrored.size(), 2u);
}

TEST_F(SkinsTest, MicrosoftUploadSendsTheMultipartFormAndStoresTheServicesSkin) {
  const std::string id = seed_msa();
  const std::string png = make_png(64, 64, 500, 'q');
  SkinUploadFake services(200);
  // Needs the running fake for its address, so it is declared second. Locals are destroyed in
  // reverse order, so the redirection ends before the fake stops.
  EndpointOverride to_fake("MC_SERVICES", services.url());
  run("upload_skin", {{"id", id}, {"path", skin_file(png).string()}, {"variant", "slim"}});

  EXPECT_EQ(services.authorization(), "Bearer " + java_token("M"));
  // rfind with position 0 matches only at the start, which makes this a prefix test; the boundary
  // after it is not fixed.
  EXPECT_EQ(services.content_type().rfind("multipart/form-data; boundary=", 0), 0u);
  const auto parts = services.parts();
  ASSERT_EQ(parts.size(), 2u);
  // The order of the parts is checked too: the variant comes first, as a plain field without file
  // name or content type, and then the picture.
  EXPECT_EQ(parts[0].name, "variant");
  EXPECT_EQ(parts[0].data, "slim");
  EXPECT_EQ(parts[0].filename, "");
  EXPECT_EQ(parts[0].content_type, "");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].filename, "skin.png");
  EXPECT_EQ(parts[1].content_type, "image/png");
  EXPECT_EQ(parts[1].data, png);

  // The address and variant come from the profile served after the upload, not from the local
  // file, so "slim" was sent but "SLIM" is stored.
  EXPECT_EQ(stored(id).skinUrl, "http://t/n.png");
  EXPECT_EQ(stored(id).skinVariant, "SLIM");
  // Only skins of offline accounts are handed to the social service here.
  EXPECT_TRUE(social.mirrored.empty());
}

TEST_F(SkinsTest, MicrosoftServiceRefusals) {
  const std::string id = seed_msa();
  english();
  {
    // The inner block limits the redirection, so the requests after it reach the fixture's own
    // server again.
    SkinUploadFake services(400);
    EndpointOverride to_fake("MC_SERVICES", services.url());
    EXPECT_EQ(error_text([&] { auth::apply_skin(id, make_png(64, 64), "classic"); }),
              "Uploading the skin failed (400 Bad Request)");
  }
  // 599 has no standard reason phrase, so the message has to show the placeholder text.
  server.serve("DELETE", "/minecraft/profile/skins/active", json_reply(Json::object(), 599));
  EXPECT_EQ(run_error("reset_skin", {{"id", id}}), "Resetting the skin failed (599 <unknown status code>)");
  // A refused reset stops there and does not go on to read the profile.
  EXPECT_EQ(server.count("/minecraft/profile"), 0u);

  // Reset accepted but the profile cannot be read: the error stands, the store keeps the old skin.
  server.serve("DELETE", "/minecraft/profile/skins/active", json_reply(Json::object()));
  server.serve("GET", "/minecraft/profile", json_reply(Json::object(), 404));
  EXPECT_EQ(run_error("reset_skin", {{"id", id}}), "This account doesn't own Minecraft Java Edition.");
  EXPECT_EQ(stored(id).skinUrl, "");
}

TEST_F(SkinsTest, MicrosoftResetStoresWhatTheServiceReports) {
  const std::string id = seed_msa();
  // Gives the account a skin that differs in both address and variant, so that the test can tell
  // the new values from the old.
  auth::set_account_skin(id, "http://t/old.png", "SLIM");
  server.serve("DELETE", "/minecraft/profile/skins/active", json_reply(Json::object()));
  // The reported skin names no variant, which is stored as CLASSIC.
  server.serve("GET", "/minecraft/profile",
               json_reply({{"skins", {{{"state", "ACTIVE"}, {"url", "http://t/steve.png"}}}}}));
  run("reset_skin", {{"id", id}});
  EXPECT_EQ(stored(id).skinUrl, "http://t/steve.png");
  EXPECT_EQ(stored(id).skinVariant, "CLASSIC");
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + java_token("M"));
}

TEST_F(SkinsTest, CapesOfOfflineAccounts) {
  // Listing capes of an offline account gives an empty list, while setting one is an error;
  // neither sends a request.
  EXPECT_EQ(dump_compact(run("get_capes", {{"id", offline_id}})), "[]");
  EXPECT_EQ(
      run_error("set_cape", {{"id", offline_id}, {"cape", "x"}}),
      "Minecraft capes má jen Microsoft účet — offline účet si vybere Corvane plášť v profilu u přátel");
  EXPECT_EQ(server.total_requests(), 0u);
}

TEST_F(SkinsTest, CapesOfMicrosoftAccounts) {
  const std::string id = seed_msa();
  // The second cape has a numeric alias, which becomes empty, and a lower-case state, which does
  // not count as active. An entry that is no object still yields a blank cape, so the list keeps
  // its length.
  server.serve(
      "GET", "/minecraft/profile",
      json_reply({{"capes",
                   {{{"id", "c1"}, {"alias", "Migrator"}, {"url", "http://t/c1.png"}, {"state", "ACTIVE"}},
                    {{"id", "c2"}, {"state", "active"}, {"alias", 5}},
                    "junk"}}}));
  EXPECT_EQ(
      dump_compact(run("get_capes", {{"id", id}})),
      R"([{"id":"c1","alias":"Migrator","url":"http://t/c1.png","active":true},)"
      R"({"id":"c2","alias":"","url":"","active":false},{"id":"","alias":"","url":"","active":false}])");
  // A profile without a capes field gives an empty list and no error.
  server.serve("GET", "/minecraft/profile", json_reply({{"id", "M"}}));
  EXPECT_EQ(dump_compact(run("get_capes", {{"id", id}})), "[]");

  // Drops the profile reads from above, so that the list below holds just the three cape changes.
  server.clear_requests();
  server.serve("PUT", "/minecraft/profile/capes/active", json_reply(Json::object()));
  server.serve("DELETE", "/minecraft/profile/capes/active", json_reply(Json::object()));
  // An empty string is still an id and is sent with PUT; null or an absent argument takes the cape
  // off with DELETE.
  run("set_cape", {{"id", id}, {"cape", ""}});
  run("set_cape", {{"id", id}, {"cape", nullptr}});
  run("set_cape", {{"id", id}});
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, R"({"capeId":""})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].method, "DELETE");
  for (const auto& r : reqs) EXPECT_EQ(r.header("authorization"), "Bearer " + java_token("M"));

  server.serve("PUT", "/minecraft/profile/capes/active", json_reply(Json::object(), 400));
  EXPECT_EQ(run_error("set_cape", {{"id", id}, {"cape", "c9"}}), "Změna capes selhala (400 Bad Request)");
}

// Serves the steps of a lookup by player name: name to id, id to profile, and the picture itself.
class PlayerSkinTest : public AccountsTest {
 protected:
  // The profile carries the textures as base64 of a JSON text inside a property; a null argument
  // leaves the property list empty. The picture is copied from the member when this runs, so a
  // test that changes it must do so before the call.
  void serve_player(const Json& textures, const std::string& tex_path = "/tex/s.png") {
    server.serve("GET", "/users/profiles/minecraft/Notch",
                 json_reply({{"id", "069a79f444e94726a5befca90e38aaf5"}}));
    Json props = Json::array();
    if (!textures.is_null())
      props.push_back({{"name", "textures"}, {"value", hash::base64_encode(dump_compact(textures))}});
    server.serve("GET", "/session/minecraft/profile/069a79f444e94726a5befca90e38aaf5",
                 json_reply({{"id", "069a79f444e94726a5befca90e38aaf5"}, {"properties", props}}));
    FakeResponse png;
    png.body = skin;
    png.content_type = "image/png";
    server.serve("GET", tex_path, png);
  }
  Json textures(const Json& skin_obj) { return {{"textures", {{"SKIN", skin_obj}}}}; }
  std::string skin = make_png(64, 64, 200, 's');
};

TEST_F(PlayerSkinTest, FindsTheCurrentSkinAndItsModel) {
  serve_player(textures({{"url", server.url() + "/tex/s.png"}, {"metadata", {{"model", "slim"}}}}));
  const auto found = auth::lookup_player_skin("  Notch ");
  EXPECT_EQ(found.png, skin);
  EXPECT_EQ(found.variant, "slim");
  // The model is compared exactly: "SLIM" in capitals gives classic, unlike the variant passed to
  // an upload.
  serve_player(textures({{"url", server.url() + "/tex/s.png"}, {"metadata", {{"model", "SLIM"}}}}));
  EXPECT_EQ(auth::lookup_player_skin("Notch").variant, "classic");
}

TEST_F(PlayerSkinTest, BadNamesFailBeforeAnyRequest) {
  // Too short with 2 characters, too long with 17, an inner blank, a letter outside ASCII, and
  // nothing at all.
  for (const char* name : {"ab", "abcdefghijklmnopq", "No tch", "Nötch", ""})
    EXPECT_EQ(error_text([&] { auth::lookup_player_skin(name); }), "Zadej herní jméno (3–16 znaků)") << name;
  EXPECT_EQ(server.total_requests(), 0u);
}

TEST_F(PlayerSkinTest, LookupFailures) {
  english();
  // 204 and 404 both mean that there is no such player; another status is reported as a failure of
  // the service.
  struct Case {
    int status;
    const char* message;
  } cases[] = {
      {204, "Player Notch doesn't exist (or doesn't own Minecraft)"},
      {404, "Player Notch doesn't exist (or doesn't own Minecraft)"},
      {500, "Mojang didn't answer (500 Internal Server Error)"},
  };
  for (const auto& c : cases) {
    FakeResponse r;
    r.status = c.status;
    server.serve("GET", "/users/profiles/minecraft/Notch", r);
    EXPECT_EQ(error_text([] { auth::lookup_player_skin("Notch"); }), c.message) << c.status;
  }
  EXPECT_EQ(server.count("/session/minecraft/profile/069a79f444e94726a5befca90e38aaf5"), 0u);
}

TEST_F(PlayerSkinTest, PlayersWithoutACustomSkin) {
  english();
  // No textures property at all, textures without a SKIN entry, and a SKIN entry without an
  // address all mean the default skin.
  const Json no_skin[] = {Json(), Json{{"textures", Json::object()}},
                          textures({{"metadata", Json::object()}})};
  for (const auto& t : no_skin) {
    serve_player(t);
    EXPECT_EQ(error_text([] { auth::lookup_player_skin(" Notch"); }), "Notch uses a default skin") << t;
  }
  // A property value that cannot be decoded is treated like a missing skin, not as an error of its
  // own.
  server.serve("GET", "/session/minecraft/profile/069a79f444e94726a5befca90e38aaf5",
               json_reply({{"properties", {{{"name", "textures"}, {"value", "%%%not base64"}}}}}));
  EXPECT_EQ(error_text([] { auth::lookup_player_skin("Notch"); }), "Notch uses a default skin");
}

TEST_F(PlayerSkinTest, TextureAddressesAreCheckedAndCapped) {
  // The address comes out of the profile, so its scheme is checked before it is fetched; a file
  // address must be refused.
  serve_player(textures({{"url", "file:///etc/passwd"}}));
  EXPECT_NE(error_text([] { auth::lookup_player_skin("Notch"); }).find("not an http or https address"),
            std::string::npos);
  // An oversized picture is cut short, and the skin check names it as too large.
  skin = make_png(64, 64, 200000);
  serve_player(textures({{"url", server.url() + "/tex/s.png"}}));
  const std::string big = auth::lookup_player_skin("Notch").png;
  // The download keeps one byte more than the limit. Cut at exactly the limit, the picture would
  // pass the length check although it is incomplete.
  EXPECT_EQ(big, skin.substr(0, auth::kMaxSkinBytes + 1));
  EXPECT_EQ(error_text([&] { auth::validate_skin_png(big); }), "Soubor skinu je moc velký");
  FakeResponse gone;
  gone.status = 404;
  server.serve("GET", "/tex/s.png", gone);
  EXPECT_NE(error_text([] { auth::lookup_player_skin("Notch"); }).find("404 Not Found"), std::string::npos);
}

TEST_F(PlayerSkinTest, SkinFromPlayerPutsItOnTheAccount) {
  CommandRegistry registry;
  auth::register_commands(registry);
  auth::make_offline_account("Alex");
  const std::string id = auth::load_accounts().active;
  serve_player(textures({{"url", server.url() + "/tex/s.png"}, {"metadata", {{"model", "slim"}}}}));
  registry.find("skin_from_player")->body(Args("skin_from_player", {{"id", id}, {"name", "Notch"}}), {});
  const auto a = auth::load_accounts().accounts.at(0);
  // The address holds the digest of the downloaded bytes, so a looked-up skin is stored in the
  // same way as a picked file.
  EXPECT_EQ(a.skinUrl, auth::offline_skin_prefix() + hash::md5_hex(skin) + ".png");
  EXPECT_EQ(a.skinVariant, "SLIM");
}

TEST_F(AccountsTest, LocalSkinForUrlOnlyMapsPlainFileNames) {
  const auto dir = home.data_dir() / "skins";
  test::write_text(dir / "abc.png", "x");
  // A directory with a fitting name: the path exists but is no file, so it must not be mapped.
  std::filesystem::create_directories(dir / "sub.png");
  const std::string prefix = auth::offline_skin_prefix();
  EXPECT_EQ(auth::local_skin_for_url(prefix + "abc.png"), dir / "abc.png");
  // In order: an absent file, a directory, a path that climbs out and back to an existing file, a
  // name with a leading dot, an empty name, and a foreign address with a similar ending.
  for (std::string url : {prefix + "missing.png", prefix + "sub.png", prefix + "../skins/abc.png",
                          prefix + ".abc.png", prefix, std::string("https://elsewhere.test/u/skins/abc.png")})
    EXPECT_EQ(auth::local_skin_for_url(url), std::nullopt) << url;
}

}  // namespace
}  // namespace cv::test
