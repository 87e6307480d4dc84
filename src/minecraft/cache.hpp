#pragma once
// A JSON document from the network read through a cache file with a maximum age. An unreachable
// server falls back to any copy on disk, however old.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"

namespace cv::minecraft {

// A fresh cache file (younger than `max_age_secs` whole seconds) answers without a request;
// otherwise the URL is fetched with net::get_json and the cache rewritten. When the fetch fails,
// any parsable cache file is returned; else the fetch error is thrown. A failed cache write
// after a successful fetch throws the write error.
Json cached_get_json(const std::string& url, const std::filesystem::path& cache_file, int64_t max_age_secs);

}  // namespace cv::minecraft
