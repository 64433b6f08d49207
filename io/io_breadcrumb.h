#pragma once
// The import component's one door to the crash logger's breadcrumb ring.

namespace vesk_uv::io {

void RecordIoBreadcrumb(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vesk_uv::io
