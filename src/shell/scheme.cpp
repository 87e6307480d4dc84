/*
 * Serves what the web view loads through the app's two custom schemes. Page assets come from the
 * context as bytes and go out with the security policy attached. Local files go out only through a
 * descriptor that the file scope has opened and checked, whole or as a byte range. Bodies held in
 * memory pass through finish_bytes; whole files and ranges that reach the end of a file are
 * streamed from the descriptor. Refusals end in fail().
 */
#include "shell/scheme.hpp"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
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

// Takes ownership of the headers; null is allowed and gets a fresh set.
void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime, guint status,
                  SoupMessageHeaders* headers) {
  // A short string keeps its characters inside the object itself, so the whole object is moved to
  // the heap and stays put while the stream reads it. The GBytes deletes it with its last
  // reference.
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
  // Only the local references are dropped; WebKit holds its own while it is still reading the
  // body.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// The error code is the same for whatever cause; only the message tells them apart.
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
    // An Error from the asset lookup ends below as a failed request carrying its text.
    auto asset = ctx.assets(path);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    // Makes the engine keep to the declared type instead of guessing one from the content.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    finish_bytes(request, std::move(asset.bytes), asset.mime, 200, headers);
  } catch (const Error& e) {
    fail(request, e.text());
  }
}

void serve_file_request(WebKitURISchemeRequest* request, const FileScope& scope) {
  auto file = open_for_request(scope, webkit_uri_scheme_request_get_path(request));
  if (!file) {
    fail(request, "file not allowed");
    return;
  }
  // Everything below reads the descriptor that was checked, never the name again.
  const int fd = file->fd.get();
  const uint64_t size = file->size;
  // The type is derived from the file's name, not its content.
  const std::string mime = mime_for_path(file->path.native());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // Only the app's own page may read the bytes (it plays clips from them).
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  auto* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = req_headers ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  bool unsatisfiable = false;
  // Without a usable range the whole file is sent with status 200. A range that lies outside the
  // file is reported separately through the flag.
  auto range = range_header ? parse_range(range_header, size, &unsatisfiable) : std::nullopt;
  if (unsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    finish_bytes(request, "", mime, 416, headers);
    return;
  }
  guint status = 200;
  uint64_t start = 0, length = size;
  if (range) {
    status = 206;
    start = range->start;
    // Both ends are inclusive: 0 to 499 is 500 bytes.
    length = range->end - range->start + 1;
    // A bounded range is read into memory and capped, as a server may answer less than asked.
    constexpr uint64_t kMaxBounded = 8u << 20;
    // Only a range that stops before the file's last byte is capped. Asking for the first 20 MiB
    // of a 100 MiB file yields 8 MiB, announced as "bytes 0-8388607/104857600".
    if (range->end + 1 < size && length > kMaxBounded) length = kMaxBounded;
    auto content_range = "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
                         std::to_string(size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
    // A descriptor stream would run on to the end of the file, so a part that stops earlier is
    // read into a buffer. A range that reaches the end skips this and is streamed below.
    if (start + length < size) {
      std::string buf(length, '\0');
      size_t got = 0;
      while (got < length) {
        // May return less than asked, hence the loop, which continues at the offset reached so
        // far. An interrupted call is repeated; end of file or another error stops the reading.
        const ssize_t n = ::pread(fd, buf.data() + got, length - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // Cuts off the unread rest, which would otherwise go out as zero bytes.
      buf.resize(got);
      finish_bytes(request, std::move(buf), mime, status, headers);
      return;
    }
  }
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
    // The headers have not been handed to a response yet, so they must be freed here.
    soup_message_headers_unref(headers);
    fail(request, "seek failed");
    return;
  }
  // Ownership of the descriptor passes to the stream, which closes it. It has to be released from
  // the file object, or it would be closed on return while WebKit is still reading.
  GInputStream* in = g_unix_input_stream_new(file->fd.release(), TRUE);
  auto* response = webkit_uri_scheme_response_new(in, static_cast<gint64>(length));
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
  // After the origin the text must end or go on with a slash. A longer host name that merely
  // begins with the same characters is thus not taken for the app's own.
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/');
}

}  // namespace cv::shell
