#pragma once
// Where the per-user files live, and the conversions between UTF-8 text and
// filesystem paths. No state is kept: every call asks the system again, so
// placing or removing "portable.txt" takes effect at the next call.

#include <filesystem>
#include <string>

namespace plyra {

// The folder of the running executable, or the current folder when the
// executable's path cannot be read in full.
std::filesystem::path GetExecutableDir();

// The user configuration folder: the executable's folder when a regular file
// "portable.txt" lies there, else "Plyra" under the per-user configuration
// folder ($XDG_CONFIG_HOME or ~/.config), else under $APPDATA, else under the
// temporary folder. Created (with its parents) on every call; a folder that
// cannot be created is returned all the same.
std::filesystem::path GetUserConfigDir();

// UTF-8 text of the configuration folder joined with "plyra_settings.ini".
std::string GetSettingsPathUtf8();

// UTF-8 text of the configuration folder joined with "themes"; the folder is
// created on every call.
std::string GetThemesDirUtf8();

// The path's text as UTF-8. Linux paths are byte strings already and are
// returned unchanged; this never throws.
std::string PathToUtf8(const std::filesystem::path& p);

// A path from UTF-8 text. Throws std::filesystem::filesystem_error
// ("Cannot convert character sequence", illegal byte sequence) when the text
// is not valid UTF-8.
std::filesystem::path Utf8ToPath(const std::string& utf8);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const char* data, size_t len);

}  // namespace plyra
