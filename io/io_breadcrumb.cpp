#include "io/io_breadcrumb.h"

#include <cstdarg>
#include <cstdio>

namespace vesk_uv::io {

void RecordIoBreadcrumb(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    (void)buf;  // the crash logger takes it once it is linked in
}

}  // namespace vesk_uv::io
