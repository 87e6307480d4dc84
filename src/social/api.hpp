#pragma once
// The client of the maker's web service: the one authenticated call, the reading of its replies
// with the service's error texts in the user's language, and the short-lived cache of the
// cosmetics lists that the in-game mod reads.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "net/http.hpp"

namespace cv::social {

// The service's REST base: the configured origin followed by "/social".
std::string social_base();

// The user message for a service error text (exact, case-sensitive match), or the text itself.
std::string localize_social_error(const std::string& text);

// A 2xx reply's JSON (a body that is not JSON is null); any other status throws the localised
// "error" member of its body, or "error".
Json read_social_response(const net::HttpResponse& response);

// One authenticated call with the signed-in token. Throws the not-signed-in text without sending;
// a 401 signs out locally (and emits {"type":"signed-out"}) before the reply's error is thrown.
// The path must begin with "/" and may not leave the service's folder (no "." or ".." segment,
// no blanks, control characters, backslashes or fragments).
Json social_request(const std::string& method, const std::string& path,
                    const std::optional<Json>& body = std::nullopt);

// The header that carries `token`.
std::pair<std::string, std::string> bearer_header(const std::string& token);

// `text` with every occurrence of `secret` masked, so a token never reaches a log or an error.
std::string redact_secret(std::string text, std::string_view secret);

// The cosmetics lists "/capes", "/skins" and "/pets", each cached for 60 seconds. Never fails: while
// signed out {}; when the service fails, the last reply whatever its age, or {}. A cached reply
// belongs to the session it was fetched in: signing out or in again starts with none.
Json cached_social_get(const std::string& path);
// Forgets the cached reply of one of those paths (other paths: nothing).
void drop_social_cache(const std::string& path);

// A player uuid without its dashes, the form the game vendor and uuid comparisons use.
std::string without_dashes(std::string uuid);

// "%XX" for every byte but ASCII letters, digits and "-", ".", "_", "~".
std::string percent_encode(std::string_view text);

}  // namespace cv::social
