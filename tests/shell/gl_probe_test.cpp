// Telling a software-only GL from the devices' extension lists.
#include "shell/gl_probe.hpp"

#include <gtest/gtest.h>

namespace cv::shell {
namespace {

TEST(GlProbe, SoftwareOnlyWhenEveryDeviceIsSoftware) {
  const std::string mesa_soft = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  const std::string nvidia = "EGL_NV_device_cuda EGL_EXT_device_drm";
  struct Case {
    std::vector<std::string> devices;
    bool software;
  };
  for (const auto& c : {
           Case{{mesa_soft}, true},  // a virtual X server: llvmpipe only
           Case{{"EGL_MESA_device_software"}, true},
           Case{{gpu, mesa_soft}, false},           // a GPU beside Mesa's fallback
           Case{{nvidia}, false}, Case{{}, false},  // no enumeration: nothing known, keep the GPU path
           Case{{""}, false}, Case{{"EGL_MESA_device_softwarex"}, false},  // a whole word only
       }) {
    std::string shown;
    for (const auto& d : c.devices) shown += "[" + d + "]";
    EXPECT_EQ(only_software_gl(c.devices), c.software) << shown;
  }
}

}  // namespace
}  // namespace cv::shell
