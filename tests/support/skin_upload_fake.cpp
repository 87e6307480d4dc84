/*
 * Serves a skin upload and a profile lookup over HTTP on the loopback address and records what the
 * upload carried. The constructor registers both handlers, binds a free port and starts the
 * listening thread; the destructor stops the server and joins that thread. The upload handler and
 * the accessors share the recorded values under one mutex, and the accessors return copies.
 */
#include "support/skin_upload_fake.hpp"

#include <httplib.h>

#include <mutex>
#include <thread>

namespace cv::test {

struct SkinUploadFake::Impl {
  httplib::Server svr;
  int status = 200;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  // Parts pile up over successive uploads, while the two header values below are those of the
  // latest one.
  std::vector<Part> parts;
  std::string authorization, content_type;
};

SkinUploadFake::SkinUploadFake(int status) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.status = status;
  m.svr.Post("/minecraft/profile/skins",
             [&m](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               // Held while the body is read, so an accessor called meanwhile waits instead of
               // seeing a half-filled part.
               std::lock_guard lock(m.mu);
               m.authorization = req.get_header_value("Authorization");
               m.content_type = req.get_header_value("Content-Type");
               reader(
                   [&](const httplib::MultipartFormData& h) {
                     m.parts.push_back({h.name, h.filename, h.content_type, ""});
                     return true;
                   },
                   [&](const char* data, size_t n) {
                     // The bytes of a part can come in several pieces; they belong to the last
                     // part, which the header callback has already added.
                     m.parts.back().data.append(data, n);
                     return true;
                   });
               res.status = m.status;
               res.set_content("{}", "application/json");
             });
  m.svr.Get("/minecraft/profile", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"M","skins":[{"state":"ACTIVE","url":"http://t/n.png","variant":"SLIM"}]})",
                    "application/json");
  });
  // Binding here, before the thread starts, means url() has the real port as soon as the
  // constructor returns.
  m.port = m.svr.bind_to_any_port("127.0.0.1");
  m.thread = std::thread([&m] { m.svr.listen_after_bind(); });
}

SkinUploadFake::~SkinUploadFake() {
  impl_->svr.stop();
  impl_->thread.join();
}

std::string SkinUploadFake::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<SkinUploadFake::Part> SkinUploadFake::parts() {
  std::lock_guard lock(impl_->mu);
  return impl_->parts;
}

std::string SkinUploadFake::authorization() {
  std::lock_guard lock(impl_->mu);
  return impl_->authorization;
}

std::string SkinUploadFake::content_type() {
  std::lock_guard lock(impl_->mu);
  return impl_->content_type;
}

}  // namespace cv::test
