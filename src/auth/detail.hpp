#pragma once
// Small helpers shared by the account and skin code; not for other modules.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "net/http.hpp"

namespace cv::auth::detail {

// `key` of an object when it holds a string; `fallback` otherwise (also for non-objects).
std::string text_or(const Json& v, const char* key, std::string fallback = {});

// application/x-www-form-urlencoded, fields in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// A reply body read as JSON whatever the status; a body that is not JSON throws the client's
// decoding error.
Json reply_json(const net::HttpResponse& r);
// A body that is not JSON counts as null.
Json reply_json_or_null(const net::HttpResponse& r);

net::HttpResponse post_form(const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& fields);
net::HttpResponse post_json(const std::string& url, const Json& body);
std::pair<std::string, std::string> bearer(const std::string& token);

bool is_http_url(std::string_view url);

}  // namespace cv::auth::detail
