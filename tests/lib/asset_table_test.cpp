// The packed page assets: lookup with the page fallbacks, decompression and types.
#include "lib/asset_table.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <deque>

#include "lib/app_context.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

// Builds a small table in the packed format: each entry points at zlib-compressed bytes that the
// fixture itself keeps alive.
class AssetTable : public ::testing::Test {
 protected:
  void add(const char* path, const std::string& bytes) {
    // compressBound gives the largest possible size. compress then lowers len to the size really
    // used, and the buffer is cut to it below.
    uLongf len = compressBound(static_cast<uLong>(bytes.size()));
    auto& z = store_.emplace_back(len, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(bytes.data()),
             static_cast<uLong>(bytes.size()));
    z.resize(len);
    // Both sizes are recorded: the packed one limits the input, the original one tells how much
    // the unpacking yields.
    table_.push_back({path, reinterpret_cast<const unsigned char*>(z.data()), z.size(), bytes.size()});
  }
  // A deque, because adding at its end leaves earlier strings where they are. In a growing vector
  // they would move, and the table's pointers into short strings would dangle.
  std::deque<std::string> store_;
  std::vector<PackedAsset> table_;  // sorted by path, as the packer writes it
};

TEST_F(AssetTable, FallbacksAndTypes) {
  // add does not sort, so the calls have to be made in path order.
  add("/assets/index-1.js", "console.log(1)");
  add("/docs/index.html", "docs");
  add("/index.html", "<main>");
  add("/overlay.html", "<overlay>");
  struct Case {
    const char* request;
    const char* body;
    const char* mime;
  };
  // "/overlay" is found as "/overlay.html" and "/docs" as "/docs/index.html"; a path with no match
  // gets "/index.html". The type follows the file that is served, so the missing .png comes back
  // as text/html.
  for (auto c : {Case{"/", "<main>", "text/html"}, Case{"", "<main>", "text/html"},
                 Case{"/overlay", "<overlay>", "text/html"}, Case{"/docs", "docs", "text/html"},
                 Case{"/assets/index-1.js", "console.log(1)", "text/javascript"},
                 Case{"/capes/unknown.png", "<main>", "text/html"}}) {
    auto a = lookup_asset(table_, c.request);
    EXPECT_EQ(a.bytes, c.body) << c.request;
    EXPECT_EQ(a.mime, c.mime) << c.request;
  }
}

TEST_F(AssetTable, WithoutAnIndexTheRequestFails) {
  add("/overlay.html", "x");
  try {
    lookup_asset(table_, "/nope");
    FAIL();
  } catch (const Error& e) {
    // The message names the request without its leading slash.
    EXPECT_EQ(e.text(), "asset not found: nope");
  }
}

TEST(AppContext, WindowsPermissionsAndThePackedPage) {
  test::IsolatedHome home;
  auto ctx = app_context();
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& main = ctx.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Corvane Client");
  EXPECT_EQ(main.width, 1180);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(main.min_width, 480);
  EXPECT_EQ(main.min_height, 520);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.decorations);
  EXPECT_EQ(main.background, 0x050506ffu);  // the default background style's colour
  // The exact count is pinned, so granting or removing an operation has to be matched here.
  EXPECT_EQ(ctx.permissions.operations.size(), 111u);
  EXPECT_TRUE(ctx.permissions.allows("main", "clipboard:write_text"));
  EXPECT_TRUE(ctx.permissions.allows("main", "window:minimize"));
  // Permissions go by window label: "logs" has its grants, while an unlisted label is refused even
  // what "main" may do.
  EXPECT_TRUE(ctx.permissions.allows("logs", "opener:reveal_item_in_dir"));
  EXPECT_FALSE(ctx.permissions.allows("main", "process:exit"));
  EXPECT_FALSE(ctx.permissions.allows("other", "window:minimize"));
  EXPECT_TRUE(ctx.permissions.opener_allows("https://modrinth.com/mod/x"));
  EXPECT_FALSE(ctx.permissions.opener_allows("file:///etc/passwd"));
  // 32 by 32 pixels at four bytes each, 4096 bytes in all.
  EXPECT_EQ(ctx.icon_rgba.size(), 32u * 32u * 4u);
  auto index = ctx.assets("/");
  EXPECT_NE(index.bytes.find("Corvane Client"), std::string::npos);

  auto logs = logs_window_def();
  EXPECT_EQ(logs.page, "index.html?window=logs");
  EXPECT_EQ(logs.title, "Corvane — Logs");
  EXPECT_EQ(logs.min_width, 440);
  EXPECT_EQ(logs.min_height, 320);
}

// Windows open in the stored theme's background, so no light frame shows before the page paints.
TEST(AppContext, WindowsOpenInTheStoredThemesBackground) {
  struct Case {
    const char* style;
    uint32_t colour;
  };
  // An unknown or empty style gets the colour of "dark", not that of "void", which is the colour
  // of untouched settings.
  for (auto [style, colour] :
       {Case{"oled", 0x000000ffu}, Case{"dark", 0x08080affu}, Case{"void", 0x050506ffu},
        Case{"midnight", 0x05070dffu}, Case{"mono", 0x0b0b0cffu}, Case{"sakura", 0x0a0508ffu},
        Case{"no-such-style", 0x08080affu}, Case{"", 0x08080affu}}) {
    EXPECT_EQ(window_background(style), colour) << style;
  }
  test::IsolatedHome home;
  auto s = current_settings();
  s.bgStyle = "midnight";
  store_settings(s);
  // Both definitions read the settings when they are called, so a style stored just before is
  // already used.
  EXPECT_EQ(app_context().windows.at(0).background, 0x05070dffu);
  EXPECT_EQ(logs_window_def().background, 0x05070dffu);
}

}  // namespace
}  // namespace cv
