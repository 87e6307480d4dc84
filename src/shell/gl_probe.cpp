/*
 * Finds out whether EGL on this machine offers nothing but software renderers. gl_is_software
 * loads libEGL at run time, collects the extension string of the devices it enumerates and hands
 * the list to only_software_gl, which needs no EGL itself. A step that fails on the way leaves the
 * list empty, and an empty list counts as "not software".
 */
#include "shell/gl_probe.hpp"

#include <dlfcn.h>

#include <string_view>

namespace cv::shell {
namespace {

// The few EGL entry points the probe needs (EGL_EXT_device_enumeration, EGL_EXT_device_query),
// declared here so that the launcher neither links nor needs EGL's headers.
using EglDevice = void*;
using GetProcAddress = void* (*)(const char*);
using QueryString = const char* (*)(void* display, int name);
using QueryDevices = unsigned (*)(int max, EglDevice* devices, int* count);
using QueryDeviceString = const char* (*)(EglDevice device, int name);
constexpr int kEglExtensions = 0x3055;
constexpr std::string_view kSoftware = "EGL_MESA_device_software";

// Matches whole space-separated words: a plain find for "EGL_EXT_device_query" would also hit
// "EGL_EXT_device_query_name", where the next character is "_". The word must not be empty, since
// the search advances by its length.
bool has_word(std::string_view list, std::string_view word) {
  for (std::size_t at = 0; (at = list.find(word, at)) != std::string_view::npos; at += word.size()) {
    const bool starts = at == 0 || list[at - 1] == ' ';
    const bool ends = at + word.size() == list.size() || list[at + word.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

std::vector<std::string> device_extensions() {
  std::vector<std::string> out;
  // Kept loaded: the web processes load the same library, and unloading a GL stack is unsafe.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return out;
  auto query_string = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
  auto get_proc = reinterpret_cast<GetProcAddress>(dlsym(egl, "eglGetProcAddress"));
  if (!query_string || !get_proc) return out;
  // Without a display EGL answers with its client extensions, or null where it has none to report.
  const char* client = query_string(nullptr, kEglExtensions);
  // Checked by name first, because eglGetProcAddress may return a pointer even for a function that
  // is not supported.
  if (!client || !has_word(client, "EGL_EXT_device_enumeration") || !has_word(client, "EGL_EXT_device_query"))
    return out;
  auto query_devices = reinterpret_cast<QueryDevices>(get_proc("eglQueryDevicesEXT"));
  auto query_device_string = reinterpret_cast<QueryDeviceString>(get_proc("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_device_string) return out;
  EglDevice devices[32];
  int count = 0;
  if (!query_devices(32, devices, &count)) return out;
  for (int i = 0; i < count; ++i) {
    const char* ext = query_device_string(devices[i], kEglExtensions);
    // A device without a string still takes a place as "", which keeps the whole answer at false.
    out.emplace_back(ext ? ext : "");
  }
  return out;
}

}  // namespace

bool only_software_gl(const std::vector<std::string>& device_extensions) {
  if (device_extensions.empty()) return false;
  for (const auto& ext : device_extensions) {
    if (!has_word(ext, kSoftware)) return false;
  }
  return true;
}

bool gl_is_software() {
  static const bool software = only_software_gl(device_extensions());
  return software;
}

}  // namespace cv::shell
