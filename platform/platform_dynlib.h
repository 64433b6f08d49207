#pragma once
// Run-time loading of shared libraries. Two entry points with two different
// search rules, because a library found by the default search can be a file
// planted in the working folder or on the library path:
//   - system libraries are opened by their soname only (a bare file name such
//     as "libcuda.so.1"), so the dynamic loader's system search applies;
//   - the program's own libraries are opened by absolute path only.
// Neither ever falls back to the other rule.

#include <string>

namespace plyra::platform {

struct DynamicLibrary {
    void* handle = nullptr;
};

// Opens a system library by its soname. A name containing '/' is refused
// (a relative path would resolve against the working folder). An absolute
// path is accepted so that tests can stand in a library of their own.
DynamicLibrary OpenSystemLibrary(const char* soname, std::string* errorOut = nullptr);

// Opens a library by absolute path; anything else is refused.
DynamicLibrary OpenLibraryAtPath(const char* absolutePath, std::string* errorOut = nullptr);

// Address of an exported symbol, or null.
void* FindLibrarySymbol(const DynamicLibrary& lib, const char* name);

// Closes the library (a null handle is ignored) and clears the record.
void CloseLibrary(DynamicLibrary& lib);

// The folder of the running executable with a trailing '/', or empty.
std::string ExecutableDirectory();

}  // namespace plyra::platform
