// The bench page packed in place of the launcher's own page, so the launcher and MiniBrowser show
// the same bytes.
#include <zlib.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "lib/asset_table.hpp"

namespace cv {

std::span<const PackedAsset> packed_assets() {
  static std::deque<std::string> store;
  static std::vector<PackedAsset> table;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"/bench.css", "/bench.js", "/index.html"}) {
      std::string file =
          std::string(CV_BENCH_PAGE_DIR) + (std::string(name) == "/index.html" ? "/page.html" : name);
      std::ifstream in(file, std::ios::binary);
      std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      uLongf len = compressBound(static_cast<uLong>(raw.size()));
      auto& z = store.emplace_back(len, '\0');
      compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size()));
      z.resize(len);
      table.push_back({name, reinterpret_cast<const unsigned char*>(z.data()), z.size(), raw.size()});
    }
  });
  return table;
}

}  // namespace cv
