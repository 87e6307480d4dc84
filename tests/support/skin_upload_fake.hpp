#pragma once
// The skin-upload endpoint of the Minecraft services, recording the multipart parts in the
// order they arrived; the profile it then serves names the uploaded skin.
#include <memory>
#include <string>
#include <vector>

namespace cv::test {

class SkinUploadFake {
 public:
  struct Part {
    std::string name, filename, content_type, data;
  };
  explicit SkinUploadFake(int status);
  ~SkinUploadFake();
  SkinUploadFake(const SkinUploadFake&) = delete;
  SkinUploadFake& operator=(const SkinUploadFake&) = delete;

  std::string url() const;
  std::vector<Part> parts();
  std::string authorization();
  std::string content_type();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::test
