/*
 * Wraps dlopen, dlsym and dlclose. The two public openers each check the name against their own
 * rule and then share Open, which turns loader errors into text; the record they return serves
 * symbol lookups until CloseLibrary empties it.
 */
#include "platform/platform_dynlib.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/platform_system.h"

namespace plyra::platform {

namespace {

DynamicLibrary Open(const char* name, std::string* errorOut) {
    DynamicLibrary lib;
    dlerror();
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the symbols from resolving references in libraries loaded later.
    lib.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr && errorOut != nullptr) {
        const char* e = dlerror();
        *errorOut = e ? e : "dlopen failed";
    }
    return lib;
}

}  // namespace

DynamicLibrary OpenSystemLibrary(const char* soname, std::string* errorOut) {
    if (soname == nullptr || soname[0] == '\0') return {};
    // "libcuda.so.1" and "/opt/x.so" pass, "lib/x.so" does not.
    if (soname[0] != '/' && std::strchr(soname, '/') != nullptr) {
        if (errorOut) *errorOut = "relative library path refused";
        return {};
    }
    return Open(soname, errorOut);
}

DynamicLibrary OpenLibraryAtPath(const char* absolutePath, std::string* errorOut) {
    if (absolutePath == nullptr || absolutePath[0] != '/') {
        if (errorOut) *errorOut = "library path is not absolute";
        return {};
    }
    return Open(absolutePath, errorOut);
}

void* FindLibrarySymbol(const DynamicLibrary& lib, const char* name) {
    // In glibc a null handle is RTLD_DEFAULT, and dlsym would search the whole process.
    if (lib.handle == nullptr || name == nullptr) return nullptr;
    return dlsym(lib.handle, name);
}

void CloseLibrary(DynamicLibrary& lib) {
    if (lib.handle != nullptr) dlclose(lib.handle);
    lib.handle = nullptr;
}

std::string ExecutableDirectory() {
    char buf[4096];
    const size_t n = ReadExecutablePath(buf, sizeof(buf));
    // A result that fills the buffer may be cut short, so it counts as a failure.
    if (n == 0 || n >= sizeof(buf)) return {};
    std::string path(buf, n);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

}  // namespace plyra::platform
