#pragma once
// Clip commands answer with the failing error's own message, without its causes, and log nothing.
#include "platform/error.hpp"

namespace cv::clips {

template <class F>
auto own_message(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const PlainError&) {
    throw;
  } catch (const Error& e) {
    throw PlainError(e.message());
  }
}

}  // namespace cv::clips
