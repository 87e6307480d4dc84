/*
 * Runs an HTTP server on its own thread that accepts a skin upload and records it. The constructor
 * sets up the routes, binds a port and starts listening; the handler stores what it receives under
 * a mutex, and the accessors hand out copies under the same mutex.
 */
#pragma once
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {

// The skin-upload endpoint of the Minecraft services, recording the multipart parts in the
// order they arrived; the profile it then serves names the uploaded skin.
class SkinUploadFake {
 public:
  struct Part {
    std::string name, filename, content_type, data;
  };
  explicit SkinUploadFake(int status) : status_(status) {
    svr_.Post("/minecraft/profile/skins", [this](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
      std::lock_guard lock(mu_);
      authorization_ = req.get_header_value("Authorization");
      content_type_ = req.get_header_value("Content-Type");
      // The first callback opens a part, the second may run several times for the same part, so
      // data is appended to the last one.
      reader(
          [&](const httplib::MultipartFormData& h) {
            parts_.push_back({h.name, h.filename, h.content_type, ""});
            return true;
          },
          [&](const char* data, size_t n) {
            parts_.back().data.append(data, n);
            return true;
          });
      res.status = status_;
      res.set_content("{}", "application/json");
    });
    svr_.Get("/minecraft/profile", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"M","skins":[{"state":"ACTIVE","url":"http://t/n.png","variant":"SLIM"}]})",
                      "application/json");
    });
    // Binding here, before the thread starts, makes url() valid as soon as the constructor
    // returns.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~SkinUploadFake() {
    // stop() ends the listening loop; join() would otherwise wait forever.
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Part> parts() {
    std::lock_guard lock(mu_);
    return parts_;
  }
  std::string authorization() {
    std::lock_guard lock(mu_);
    return authorization_;
  }
  std::string content_type() {
    std::lock_guard lock(mu_);
    return content_type_;
  }

 private:
  httplib::Server svr_;
  // Applies to the upload only; the profile route does not use it.
  int status_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Part> parts_;
  std::string authorization_, content_type_;
};

}  // namespace cv::test
