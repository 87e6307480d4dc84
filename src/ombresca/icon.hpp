#pragma once
#include <string_view>

namespace cv::ombresca {

// The product icon sent with the registration (64x64 RGBA PNG bytes).
std::string_view icon_png();

}  // namespace cv::ombresca
