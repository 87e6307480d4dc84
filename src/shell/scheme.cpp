#include "shell/scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace cv::shell {

namespace {

// Strict enough that injected markup cannot load or run outside code, loose enough for the page's
// remote pictures and media (avatars, version art, mod icons, clip feed) and its local files.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: cv-file: https:; media-src 'self' blob: cv-file: https:; "
    "font-src 'self' data:; connect-src 'self' cv-file:; object-src 'none'; frame-src 'none'; "
    "child-src 'none'; worker-src 'self' blob:; base-uri 'none'; form-action 'none'";

void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime, guint status,
                  SoupMessageHeaders* headers) {
  auto* holder = new std::string(std::move(bytes));
  auto* gbytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  auto* stream = g_memory_input_stream_new_from_bytes(gbytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // The header set replaces the response's headers, so it carries the type as well.
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

void fail(WebKitURISchemeRequest* request, const std::string& message) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

}  // namespace

void serve_app_request(WebKitURISchemeRequest* request, const AppContext& ctx) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    fail(request, "unknown host");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  try {
    auto asset = ctx.assets(path);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    finish_bytes(request, std::move(asset.bytes), asset.mime, 200, headers);
  } catch (const Error& e) {
    fail(request, e.text());
  }
}

void serve_file_request(WebKitURISchemeRequest* request, const FileScope& scope) {
  auto decoded = percent_decode(webkit_uri_scheme_request_get_path(request));
  auto file = decoded ? scope.resolve(*decoded) : std::nullopt;
  // Pages show pictures and media from disk; nothing else (settings, accounts) is served.
  if (!file || !is_media_type(mime_for_path(file->string()))) {
    fail(request, "file not allowed");
    return;
  }
  GFile* gfile = g_file_new_for_path(file->c_str());
  GError* err = nullptr;
  GFileInputStream* in = g_file_read(gfile, nullptr, &err);
  g_object_unref(gfile);
  if (!in) {
    fail(request, err ? err->message : "read failed");
    if (err) g_error_free(err);
    return;
  }
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(*file, ec);
  std::string mime = mime_for_path(file->string());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // Only the app's own page may read the bytes (it plays clips from them).
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  auto* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = req_headers ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  bool unsatisfiable = false;
  auto range = range_header ? parse_range(range_header, size, &unsatisfiable) : std::nullopt;
  if (unsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    g_object_unref(in);
    finish_bytes(request, "", mime, 416, headers);
    return;
  }
  guint status = 200;
  uint64_t start = 0, length = size;
  if (range) {
    status = 206;
    start = range->start;
    length = range->end - range->start + 1;
    // A bounded range is read into memory and capped, as a server may answer less than asked.
    constexpr uint64_t kMaxBounded = 8u << 20;
    if (range->end + 1 < size && length > kMaxBounded) length = kMaxBounded;
    auto content_range = "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
                         std::to_string(size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
    if (!g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(start), G_SEEK_SET, nullptr, nullptr)) {
      g_object_unref(in);
      soup_message_headers_unref(headers);
      fail(request, "seek failed");
      return;
    }
    if (start + length < size) {
      std::string buf(length, '\0');
      gsize got = 0;
      g_input_stream_read_all(G_INPUT_STREAM(in), buf.data(), length, &got, nullptr, nullptr);
      buf.resize(got);
      g_object_unref(in);
      finish_bytes(request, std::move(buf), mime, status, headers);
      return;
    }
  }
  auto* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(in), static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(in);
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kAppOrigin);
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/');
}

}  // namespace cv::shell
