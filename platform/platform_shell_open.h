#pragma once
// Hands a folder, a file or a web address to the desktop's own opener
// (xdg-open), as an argument vector, never through a shell.

#include <functional>
#include <string>

namespace plyra::platform {

// True once the opener has been started; false when it is not installed or
// could not be started. Does not wait for it.
bool OpenWithDesktop(const std::string& target);

// Replaces the opener (tests record the targets instead); an empty function
// restores xdg-open.
void SetDesktopOpenerForTesting(std::function<bool(const std::string&)> opener);

}  // namespace plyra::platform
