/*
 * Reads a file's stamp with lstat and makes uniquely named scratch folders with mkdtemp; both
 * report failure through their return value.
 */
#include "platform/platform_file_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace plyra::platform {

bool QueryFileStamp(const std::string& path, FileStamp* out) {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
    // A null out makes this a plain existence test.
    if (out) {
        out->is_regular = S_ISREG(st.st_mode);
        out->is_symlink = S_ISLNK(st.st_mode);
        out->size = static_cast<uint64_t>(st.st_size);
        out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
        out->owner_uid = st.st_uid;
        out->mode = st.st_mode & 07777;
    }
    return true;
}

std::string MakePrivateTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    // A TMPDIR of "/" becomes empty here, and the slash added below makes the path absolute again.
    if (base.back() == '/') base.pop_back();
    std::string templ = base + "/" + prefix + "XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};  // mkdtemp creates with mode 0700
    return std::string(buf.data());
}

}  // namespace plyra::platform
