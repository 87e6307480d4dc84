#pragma once
// Every outside service's base address, in one table. Each has a default and can be pointed
// elsewhere with the environment variable CV_ENDPOINT_<NAME> (tests, mirrors). Plain http is
// accepted only for an overridden address.
#include <string>
#include <string_view>
#include <vector>

namespace cv::net {

struct EndpointInfo {
  const char* name;         // e.g. "VERSION_MANIFEST"; the variable is CV_ENDPOINT_<name>
  const char* default_url;  // base URL without a trailing slash
  const char* what;         // one line for the README
};

// The whole table (for the README and diagnostics).
const std::vector<EndpointInfo>& endpoint_table();
// The base URL of `name` (override applied, trailing slash removed). Unknown names are a
// programming error and throw.
std::string endpoint(std::string_view name);
// True when `url` starts at the origin (scheme, host, port) of an overridden endpoint.
bool is_overridden_origin(std::string_view url);

}  // namespace cv::net
