// Share codes and the pack manifest: the exact payload text, the round trip, strict decoding of
// pasted codes (a small cap on what a code may inflate to), and the import of a payload.
#include "packs/share.hpp"

#include <zlib.h>

#include <chrono>
#include <future>

#include "core/events.hpp"
#include "fixture.hpp"
#include "instances/create.hpp"
#include "instances/files_lock.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "support/log_lines.hpp"

namespace cv::test {
namespace {

using packs::decode_share_code;

// Packs the whole text in one call as a raw deflate stream, the form the decoder inflates. Nothing
// looks at the zlib return codes, so a broken helper would show up only as a failing decode.
std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits leave out the zlib header and checksum; with 15 instead of -15 the stream
  // would start with bytes that raw inflate does not expect.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single Z_FINISH call has room to end the
  // stream; total_out then cuts the string to the bytes really written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Takes any bytes, also ones that are no deflate stream, so a test can reach the errors behind a
// valid prefix and valid Base64. The false leaves out the "=" padding.
std::string code_of_bytes(const std::string& bytes) {
  return "CORVANE1:" + hash::base64url_encode(bytes, false);
}
std::string code_of_text(const std::string& text) { return code_of_bytes(raw_deflate(text)); }

// Turns the outcome into a string the case table can compare: the error's text, or "(decoded)"
// when nothing was thrown. Only Error is caught, so another exception type fails the test by
// itself.
std::string decode_error(const std::string& code) {
  try {
    decode_share_code(code);
  } catch (const Error& e) {
    return e.text();
  }
  return "(decoded)";
}

class ShareTest : public PacksTest {};

TEST_F(ShareTest, PayloadTextIsCompactSortedAndCarriesEveryRecordEntry) {
  make_instance("inst", "1.21.1", "fabric");
  instances::modify_instance("inst", [](instances::Instance& i) {
    i.name = "Můj \"pack\"";
    i.loaderVersion = "0.16.5";
    i.recordingMode = true;
  });
  content::TrackedMap record;
  // The entries go in out of key order, while the expected text has mods/a-first.jar first and the
  // resource pack last. The leading number of an entry is 1 for the curseforge one and 0 for the
  // two tracked without a named source.
  record["mods/sodium.jar"] = tracked("AANobbMI");
  record["mods/sodium.jar"].versionId = "v1";
  record["resourcepacks/faithful.zip"] = tracked("238222", "", "curseforge");
  record["resourcepacks/faithful.zip"].kind = "resourcepack";
  record["mods/a-first.jar"] = tracked("P0");  // no version: still one entry, in key order
  content::save_tracked_content("inst", record);

  const Json payload = packs::build_share_payload(instances::load_instance("inst"));
  EXPECT_EQ(
      packs::payload_text(payload),
      "{\"c\":[[0,\"P0\",\"\",\"mod\"],[0,\"AANobbMI\",\"v1\",\"mod\"],[1,\"238222\",\"\",\"resourcepack\"]],"
      "\"l\":\"fabric\",\"lv\":\"0.16.5\",\"n\":\"Můj \\\"pack\\\"\",\"r\":true,\"v\":\"1.21.1\"}");

  const std::string code = packs::share_code("inst");
  EXPECT_EQ(code.rfind("CORVANE1:", 0), 0u);
  EXPECT_EQ(code, packs::share_code("inst"));  // deterministic
  // These three belong to standard Base64; the URL alphabet uses "-" and "_" instead, and padding
  // is left off.
  EXPECT_EQ(code.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(decode_share_code("  \n" + code + "\r\n"), payload);
  // White space between the prefix and the Base64 text is accepted.
  EXPECT_EQ(decode_share_code("CORVANE1: \t" + code.substr(9)), payload);
}

TEST_F(ShareTest, UnknownInstanceGivesTheLoadError) {
  try {
    packs::share_code("nope");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Instance nope neexistuje");
  }
}

TEST_F(ShareTest, DecodingIsStrict) {
  const std::string good = code_of_text("{\"v\":\"1.21.1\"}");
  std::string bad_trailing = good;
  // The last character carries unused low bits; setting one of them makes a non-canonical code.
  {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // 9 is the length of "CORVANE1:". A final group of two characters has 12 bits for one byte,
    // leaving 4 unused; a group of three has 18 bits for two bytes, leaving 2. A full group of
    // four has none to spoil.
    const size_t b64 = good.size() - 9;
    ASSERT_NE(b64 % 4, 0u) << "the sample must end in a partial group";
    char& last = bad_trailing.back();
    // The encoder leaves unused bits at zero, so OR with 1 always picks the neighbouring letter,
    // such as "A" (0) becoming "B" (1), while the decoded bytes would stay the same.
    last = alphabet[alphabet.find(last) | 1];
  }
  // With its quotes the text is 12 bytes over the cap, yet one repeated letter deflates to very
  // little.
  const std::string bomb = code_of_text("\"" + std::string(packs::kMaxPayloadBytes + 10, 'a') + "\"");
  std::string not_utf8 = code_of_text(std::string("\"\xff\xfe\""));
  // The texts show which step refuses a code: prefix, Base64, inflate, then UTF-8. A bare
  // "CORVANE1:" passes the first two with no bytes and fails as an incomplete stream. Cutting at
  // 12 keeps the prefix and three Base64 characters, so the change lands inside the encoded part.
  const struct {
    std::string code;
    std::string error;
  } cases[] = {
      {"corvane1:" + good.substr(9), "Tohle není Corvane kód"},
      {"CORVANE1", "Tohle není Corvane kód"},
      {"", "Tohle není Corvane kód"},
      {"CORVANE1:", "incomplete deflate stream"},
      {good + "=", "Kód je poškozený"},
      {good.substr(0, 12) + "+" + good.substr(13), "Kód je poškozený"},
      {good.substr(0, 12) + " " + good.substr(12), "Kód je poškozený"},
      {bad_trailing, "Kód je poškozený"},
      {code_of_bytes(std::string("\xff\xff\xff\xff", 4)), "corrupt deflate stream"},
      {code_of_bytes(raw_deflate("{\"v\":1}").substr(0, 3)), "incomplete deflate stream"},
      {not_utf8, "stream did not contain valid UTF-8"},
      // More than the cap inflates to nothing but the corrupted-code error.
      {bomb, "Kód je poškozený"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.code), c.error) << c.code.substr(0, 40);
  EXPECT_NE(decode_error(code_of_text("{} x")), "(decoded)");  // one JSON value only
  EXPECT_LT(bomb.size(), 4000u) << "a small code may stand for a large text";

  use_language("en");
  EXPECT_EQ(decode_error("nothing"), "That isn't a Corvane code");
  EXPECT_EQ(decode_error(good + "="), "The code is corrupted");
  EXPECT_EQ(decode_error(bomb), "The code is corrupted");
  // Just below the cap is still a code.
  const std::string big = "\"" + std::string(packs::kMaxPayloadBytes - 2, 'a') + "\"";
  // The two quotes bring the text to exactly kMaxPayloadBytes, so the limit itself is still
  // allowed; the parsed string is two shorter.
  EXPECT_EQ(decode_share_code(code_of_text(big)).get<std::string>().size(), packs::kMaxPayloadBytes - 2);
  // Any JSON value decodes; what it means is the import's business.
  EXPECT_EQ(decode_share_code(code_of_text("[1, 2]  ")), Json::array({1, 2}));
}

TEST_F(ShareTest, ManifestLargerThanTheCapIsRefusedUnread) {
  const auto path = home.root() / "corvane.json";
  // The quotes make the file two bytes larger than the cap. It is valid JSON, so only its size can
  // be the reason for the refusal.
  write_text(path, "\"" + std::string(packs::kMaxPayloadBytes, 'a') + "\"");
  try {
    packs::read_manifest(path);
    FAIL() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "read " + path.string() + ": the manifest is larger than 1024 KiB");
  }
  write_text(path, "{\"v\":\"1.20.1\"}");
  EXPECT_EQ(packs::read_manifest(path)["v"], "1.20.1");
}

TEST_F(ShareTest, PayloadWithoutVersionCreatesNothing) {
  // An array, a bare number, an object without "v" and one whose "v" is a number all end in the
  // same error: the version has to be a string in an object.
  for (const Json& payload : {Json::array({1, 2}), Json(5), Json{{"n", "x"}}, Json{{"v", 1}}}) {
    try {
      packs::import_shared_instance(payload);
      FAIL() << payload.dump();
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "chybí verze");
    }
  }
  // The version is checked before an instance is made, so a refused payload leaves nothing to
  // clean up.
  EXPECT_TRUE(instance_ids().empty());
}

TEST_F(ShareTest, ImportInstallsVersionsInBulkAndTheRestOneByOne) {
  ContentProviders fake;
  fake.add_project({{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}});
  fake.add_version({.id = "v1", .project_id = "AANobbMI"});
  // Only the first item names a version and can go in bulk; its source mark true works like the 0
  // used in the next test. The item with an empty version and the plain string are left over,
  // which gives the total of 2 below.
  const Json payload = {{"n", "Friends"},
                        {"v", "1.21.1"},
                        {"l", "fabric"},
                        {"r", 1},  // only the literal true turns recording on
                        {"c", Json::array({Json::array({true, "AANobbMI", "v1", "mod"}),
                                           Json::array({1, "404404", "", "mod"}), "not an array"})}};
  const instances::Instance inst = packs::import_shared_instance(payload);
  EXPECT_EQ(inst.id, "friends");
  EXPECT_EQ(inst.icon, "share");
  EXPECT_EQ(inst.loader, "fabric");
  EXPECT_FALSE(inst.recordingMode);
  EXPECT_TRUE(content::load_tracked_content("friends").count("mods/sodium-1.0.0.jar"));
  // The two items that could not be installed were tried one by one and skipped.
  std::vector<OrderedJson> mine;
  // Matching the total as well as the label keeps out other progress of the same task.
  for (const auto& e : events.named("progress"))
    if (e.payload["task"] == "friends" && e.payload["label"] == "Instaluji obsah" && e.payload["total"] == 2)
      mine.push_back(e.payload);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]["done"], 0);
  EXPECT_EQ(mine[1]["done"], 1);
  EXPECT_EQ(mine[1]["total"], 2);
  // The closing event has an empty label and a zero total, even though items were skipped.
  const auto last = events.named("progress").back().payload;
  EXPECT_EQ(last["task"], "friends");
  EXPECT_EQ(last["label"], "");
  EXPECT_EQ(last["total"], 0);
}

TEST_F(ShareTest, BulkFailureFallsBackToOneByOneWithAWarning) {
  ContentProviders fake;
  fake.add_project({{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}});
  fake.add_version({.id = "v1", .project_id = "AANobbMI"});
  // Only one request fails, and that is enough for the fallback: a repeated bulk request would
  // have succeeded and logged no warning.
  fake.server.fail_next("/v2/versions", 500, 1);
  LogLines logs;
  const instances::Instance inst = packs::import_shared_instance(Json{
      {"v", "1.21.1"}, {"l", "fabric"}, {"c", Json::array({Json::array({0, "AANobbMI", "v1", "mod"})})}});
  // The payload has no "n", so the instance gets the default name.
  EXPECT_EQ(inst.name, "Shared instance");
  const auto warns = logs.messages("WARN", "packs");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].rfind("modpack: bulk install failed, going one by one: ", 0), 0u) << warns[0];
  EXPECT_TRUE(content::load_tracked_content(inst.id).count("mods/sodium-1.0.0.jar"));
}

// The versions of a shared instance are fetched in bulk into a folder of the launcher's own,
// without holding the new instance: a job on it meanwhile goes ahead at once, and the import then
// puts the files in place and records them.
TEST_F(ShareTest, TheBulkInstallHoldsTheInstanceOnlyToPutItsFilesInPlace) {
  ContentProviders fake;
  fake.add_project({{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}});
  const std::string jar = fabric_jar("sodium", "Sodium", "1.0.0");
  fake.add_version({.id = "v1", .project_id = "AANobbMI", .files = {{.name = "sodium.jar", .bytes = jar}}});
  Gate gate;
  // The handler blocks in the gate, which holds the import in the middle of its download until the
  // test opens it.
  fake.server.route("GET", "/cdn/data/AANobbMI/versions/v1/sodium.jar", [&](const FakeRequest&) {
    gate.pass();
    return FakeResponse{.body = jar, .content_type = "application/java-archive"};
  });
  auto import = std::async(std::launch::async, [] {
    return packs::import_shared_instance(
        Json{{"n", "Friends"},
             {"v", "1.21.1"},
             {"l", "fabric"},
             {"c", Json::array({Json::array({true, "AANobbMI", "v1", "mod"})})}});
  });
  ASSERT_TRUE(gate.reached());
  const LogLines log;
  // Runs on its own thread because taking the lock may block. The lock is a temporary, so it is
  // released as soon as owns_lock has been read.
  auto job =
      std::async(std::launch::async, [] { return instances::lock_instance_files("friends").owns_lock(); });
  const auto ended = [&] { return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // Stops at either outcome, the log line of a waiting job or the finished job, so a job that is
  // held up fails the check below without using the whole timeout.
  eventually([&] {
    return log.all().find("waiting for another job that changes the files of friends") != std::string::npos ||
           ended();
  });
  EXPECT_TRUE(ended()) << "the job waited for the download";
  // Has to come before both get calls: the import cannot end while its download is held, and a job
  // waiting for the import would be stuck with it.
  gate.open();
  EXPECT_TRUE(job.get());
  const instances::Instance inst = import.get();
  EXPECT_EQ(inst.id, "friends");
  EXPECT_EQ(read_text(game("friends") / "mods" / "sodium.jar"), jar);
  EXPECT_EQ(content::load_tracked_content("friends").at("mods/sodium.jar").versionId, "v1");
  // The folder the jar was fetched into is gone once the import has returned.
  EXPECT_TRUE(cache_entries("content-download-").empty());
}

}  // namespace
}  // namespace cv::test
