#pragma once
// APP_HANDLE: the application handle, written once by the set-up step and never cleared; empty
// in the hidden command-line modes and in tests, where its readers take their fallback.
#include "shell/shell.hpp"

namespace cv {

// Stores `app` unless a handle is set already (the first one stays). Also makes it the event sink
// and installs the application's services (exit after launch, the logs window) for it.
void store_app_handle(shell::App* app);
// The handle, or nullptr.
shell::App* app_handle();

}  // namespace cv
