#pragma once
// An instance with the fake Modrinth and a machine of the test's choosing.
#include <map>
#include <memory>
#include <string>

#include "content/fixture.hpp"
#include "optimizer/plan.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::test {

class OptimizerTest : public ContentTest {
 protected:
  void SetUp() override {
    make_instance();
    use_language("en");
  }
  void use_machine(unsigned threads, uint64_t ram_mb) {
    machine_.reset();
    machine_ = std::make_unique<optimizer::ScopedMachine>(optimizer::Machine{threads, ram_mb});
  }
  // A project on the fake Modrinth, with one version for `game` and `loaders` unless told not to.
  void offer(const std::string& slug, const std::string& title, bool with_version = true,
             std::vector<std::string> loaders = {"fabric"}, const std::string& game = "1.21.1") {
    const std::string id = "P-" + slug;
    add(slug, title);
    if (with_version)
      fake.add_version(
          {.id = "v-" + slug, .project_id = id, .game_versions = {game}, .loaders = std::move(loaders)});
  }
  void add(const std::string& slug, const std::string& title) {
    fake.add_project({{"id", "P-" + slug}, {"slug", slug}, {"title", title}});
  }
  static std::string meta_jar(const std::string& id, const std::string& version) {
    return make_zip(
        {{"fabric.mod.json", R"({"schemaVersion":1,"id":")" + id + R"(","version":")" + version + "\"}"}});
  }

  ContentProviders fake;
  std::unique_ptr<optimizer::ScopedMachine> machine_ =
      std::make_unique<optimizer::ScopedMachine>(optimizer::Machine{16, 32768});
};

}  // namespace cv::test
