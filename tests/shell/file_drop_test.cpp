// Dropped files: which URIs become local paths, and the event the page receives.
#include "shell/file_drop.hpp"

#include <gtest/gtest.h>

namespace cv::shell {
namespace {

TEST(FileDrop, OnlyLocalFileUrisBecomePaths) {
  // The array is passed without a length, so the closing nullptr marks its end.
  const char* uris[] = {"file:///home/me/Downloads/Sodium%20Extra%201.0.jar",
                        "file://localhost/tmp/pack.zip",
                        "file:///tmp/%C5%BElu%C5%A5ou%C4%8Dk%C3%BD.zip",
                        "https://cdn.example/mod.jar",
                        "file://other-host/share/mod.jar",
                        "not a uri",
                        nullptr};
  // An empty host and localhost both mean this machine. Escapes decode as UTF-8 bytes, so %C5%BE
  // gives ž. A foreign host, another scheme and plain text are dropped without an error, and the
  // order is kept.
  EXPECT_EQ(local_paths_of_uris(uris), (std::vector<std::string>{"/home/me/Downloads/Sodium Extra 1.0.jar",
                                                                 "/tmp/pack.zip", "/tmp/žluťoučký.zip"}));
  // A null list counts as empty.
  EXPECT_TRUE(local_paths_of_uris(nullptr).empty());
}

TEST(FileDrop, Payload) {
  EXPECT_EQ(dump_compact(drag_drop_payload("drop", {"/a.jar"}, 10, 20)),
            R"({"type":"drop","paths":["/a.jar"],"position":{"x":10,"y":20}})");
}

}  // namespace
}  // namespace cv::shell
