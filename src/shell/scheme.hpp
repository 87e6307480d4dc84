#pragma once
// The two URI schemes the pages load from: the app's own origin (the packed page, with its
// security policy) and the local-file protocol (pictures and media inside the file scope).
#include "shell/file_scope.hpp"
#include "shell/shell.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace cv::shell {

// Is `uri` inside the app's own origin?
bool is_app_uri(const char* uri);
void serve_app_request(WebKitURISchemeRequest* request, const AppContext& ctx);
void serve_file_request(WebKitURISchemeRequest* request, const FileScope& scope);

}  // namespace cv::shell
