// Context records and the breadcrumb ring: field limits, the CUDA and OpenGL
// error records, the ring's wrap, and concurrent writers and readers (this
// binary also runs under ThreadSanitizer).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag/crash_logger.h"
#include "diag/crash_logger_internal.h"
#include "tests/diag/test_support.h"

using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::DiagnosticSceneSnapshot;
using vesk_uv::diag::LogLevel;
namespace detail = vesk_uv::diag::detail;

namespace {

// Writes through the public CrashLogger calls and reads the stored records back, checking how
// texts are cut, what null and zero arguments become and how the breadcrumb ring wraps. The
// records belong to the process and outlive a test, so each test sets what it checks and takes
// ring positions relative to the current cursor. The last two tests turn to the sequence counter
// that guards the records: first with a writer that never finishes, then with several writers and
// readers at once.
detail::BreadcrumbData Crumb(uint64_t n) {
    detail::BreadcrumbData b;
    detail::ReadBreadcrumb(n, &b);
    return b;
}

// The cursor is the number the next breadcrumb will get, so the newest is one below it. At least
// one must have been recorded, or the subtraction wraps.
detail::BreadcrumbData LastCrumb() { return Crumb(detail::BreadcrumbCursor() - 1); }

// The result of ReadFault is dropped, as these callers have no writer running beside them. The
// concurrency test calls it directly and checks the result.
detail::FaultState Fault() {
    detail::FaultState f;
    detail::ReadFault(&f);
    return f;
}

}  // namespace

TEST(SceneRecord, TextLimits) {
    CrashLogger::SetActiveTool(std::string(40, 't').c_str());
    CrashLogger::SetActiveBridge(std::string(40, 'b').c_str());
    CrashLogger::SetLastOperation(std::string(60, 'o').c_str());
    auto s = CrashLogger::GetSceneSnapshot();
    // Each limit is one less than the field's size, as the last byte holds the terminator: 31
    // characters here, then 23 and 47.
    EXPECT_EQ(std::string(s.active_tool), std::string(31, 't'));
    EXPECT_EQ(std::string(s.active_bridge), std::string(23, 'b'));
    EXPECT_EQ(std::string(s.last_operation), std::string(47, 'o'));
    // Null clears the field instead of leaving the earlier text in place.
    CrashLogger::SetActiveTool(nullptr);
    CrashLogger::SetActiveBridge("Maya");
    s = CrashLogger::GetSceneSnapshot();
    EXPECT_STREQ(s.active_tool, "");
    EXPECT_STREQ(s.active_bridge, "Maya");

    CrashLogger::UpdateSceneMeshStats(1, 2, 3, 4, 5, 6, 7, 8);
    CrashLogger::SetViewportSize(640, 480);
    CrashLogger::SetFrameIndex(99);
    s = CrashLogger::GetSceneSnapshot();
    // 1 + 2 + ... + 8 = 36, so a count that is lost changes the sum.
    EXPECT_EQ(s.vertices + s.polygons + s.loops + s.edges + s.objects + s.materials + s.uv_sets + s.islands, 36u);
    EXPECT_EQ(s.islands, 8u);
    EXPECT_EQ(s.viewport_width, 640u);
    EXPECT_EQ(s.viewport_height, 480u);
    EXPECT_EQ(s.frame_index, 99u);

    // A whole-record update with unterminated texts stays terminated.
    DiagnosticSceneSnapshot full;
    // This fills the array to its last byte with no terminator. The update must supply one, which
    // costs the final character and leaves 31.
    std::memset(full.active_tool, 'x', sizeof(full.active_tool));
    full.vertices = 5;
    CrashLogger::UpdateSceneSnapshot(full);
    s = CrashLogger::GetSceneSnapshot();
    EXPECT_EQ(std::string(s.active_tool), std::string(31, 'x'));
    EXPECT_EQ(s.vertices, 5u);
    // The update replaces the whole record, so the 99 set earlier gives way to the default of the
    // new one.
    EXPECT_EQ(s.frame_index, 0u);
}

TEST(FaultRecord, CudaErrors) {
    vesk_uv::diag::CudaDiagnosticInfo info;
    // These figures differ from those passed with the error below, so the later check shows that
    // the error call refreshed the CUDA record too.
    info.free_vram_bytes = 11;
    info.total_vram_bytes = 22;
    CrashLogger::SetCudaInfo(info);

    // The path mixes both kinds of separator. Only the name after the last one is kept and the
    // line number appended, giving "uvpack_cuda_kernels.cu:412".
    CrashLogger::RecordCudaError(700, "cudaErrorIllegalAddress", "D:\\build\\src/cuda\\uvpack_cuda_kernels.cu", 412,
                                 "stamp", 3u << 20, 8u << 20);
    auto f = Fault();
    EXPECT_EQ(f.cuda_error, 700);
    EXPECT_STREQ(f.cuda_error_name, "cudaErrorIllegalAddress");
    EXPECT_STREQ(f.cuda_location, "uvpack_cuda_kernels.cu:412");
    EXPECT_STREQ(f.cuda_op, "stamp");
    EXPECT_EQ(f.cuda_vram_total_bytes, 8u << 20);
    auto c = detail::ReadCuda();
    EXPECT_EQ(c.free_vram_bytes, 3u << 20);
    EXPECT_EQ(c.total_vram_bytes, 8u << 20);
    auto b = LastCrumb();
    EXPECT_STREQ(b.category, "CUDA");
    // The sizes are bytes shown in MiB: 3u << 20 is 3145728 bytes, or 3.0.
    EXPECT_STREQ(b.message, "err=700 (cudaErrorIllegalAddress) at uvpack_cuda_kernels.cu:412 [stamp] | VRAM=3.0/8.0 MiB");

    // Null texts and a total of 0: the CUDA record keeps its figures.
    CrashLogger::RecordCudaError(2, nullptr, nullptr, 7, nullptr, 0, 0);
    f = Fault();
    EXPECT_STREQ(f.cuda_error_name, "unknown");
    EXPECT_STREQ(f.cuda_location, "?:7");
    EXPECT_STREQ(f.cuda_op, "");
    EXPECT_EQ(f.cuda_vram_free_bytes, 0u);
    EXPECT_EQ(f.cuda_vram_total_bytes, 0u);
    c = detail::ReadCuda();
    // A total of 0 is stored in the fault record but does not overwrite the CUDA record, which
    // still has the 8 MiB of the first call.
    EXPECT_EQ(c.total_vram_bytes, 8u << 20);
}

TEST(FaultRecord, OpenGLErrors) {
    CrashLogger::RecordOpenGLError(0x502, nullptr, nullptr, nullptr);
    auto f = Fault();
    EXPECT_TRUE(f.gl_error_recorded);
    EXPECT_EQ(f.gl_error_id, 0x502u);
    EXPECT_STREQ(f.gl_kind, "ERROR");
    EXPECT_STREQ(f.gl_source, "GL");
    EXPECT_STREQ(f.gl_message, "");
    EXPECT_STREQ(LastCrumb().message, "[GL/ERROR] id=0x502: ");

    CrashLogger::RecordOpenGLError(7, "PERFORMANCE_LONG", "SHADER_COMPILER_LONG_NAME", std::string(300, 'm').c_str());
    f = Fault();
    // The limits are 15 characters for the kind, 23 for the source and 191 for the message.
    EXPECT_STREQ(f.gl_kind, "PERFORMANCE_LON");
    EXPECT_STREQ(f.gl_source, "SHADER_COMPILER_LONG_NA");
    EXPECT_EQ(std::string(f.gl_message), std::string(191, 'm'));
}

TEST(FaultRecord, Dx12Records) {
    CrashLogger::SetLastDx12Error(-5, std::string(200, 'c').c_str());
    auto f = Fault();
    EXPECT_EQ(f.last_dx12_hr, -5);
    EXPECT_EQ(std::string(f.last_dx12_context), std::string(159, 'c'));
    CrashLogger::RecordDx12DeviceRemoved(10, 0, "Present", std::string(5000, 'd').c_str());
    f = Fault();
    EXPECT_TRUE(f.device_removed);
    // A reason of 0 counts as absent, so the first argument is kept; the next call passes 20, and
    // that wins over 10.
    EXPECT_EQ(f.last_dx12_hr, 10) << "the HRESULT when the reason is 0";
    EXPECT_EQ(std::string(f.dred_text).size(), 4095u);
    CrashLogger::RecordDx12DeviceRemoved(10, 20, nullptr, nullptr);
    f = Fault();
    EXPECT_EQ(f.last_dx12_hr, 20);
    // Null texts clear what the previous call stored, so a new record never carries the old place
    // or report.
    EXPECT_STREQ(f.removed_where, "");
    EXPECT_STREQ(f.dred_text, "");
}

TEST(Breadcrumbs, LimitsAndWrap) {
    CrashLogger::RecordBreadcrumb(nullptr, "no category");
    EXPECT_STREQ(LastCrumb().category, "GEN");
    CrashLogger::RecordBreadcrumb("ABCDEFGHIJKLMNOPQRST", "%s", std::string(600, 'q').c_str());
    auto b = LastCrumb();
    EXPECT_STREQ(b.category, "ABCDEFGHIJK");
    EXPECT_EQ(std::string(b.message), std::string(147, 'q'));
    CrashLogger::RecordBreadcrumb("", nullptr);
    b = LastCrumb();
    // Only a null category becomes "GEN"; an empty one is kept as it is.
    EXPECT_STREQ(b.category, "");
    EXPECT_STREQ(b.message, "");
    // Log levels: every level leaves a breadcrumb, the message cut to 147.
    CrashLogger::Log(LogLevel::Breadcrumb, "UI", "%s", std::string(600, 'z').c_str());
    EXPECT_EQ(std::string(LastCrumb().message), std::string(147, 'z'));

    // Earlier tests have already written to the ring, so positions are counted from here.
    const uint64_t first = detail::BreadcrumbCursor();
    for (int i = 1; i <= 257; ++i) CrashLogger::RecordBreadcrumb("W", "wrap %d", i);
    EXPECT_EQ(detail::BreadcrumbCursor(), first + 257);
    // The 257th took the slot of the first; the ring holds 2 to 257.
    EXPECT_STREQ(Crumb(first).message, "wrap 257");
    for (uint64_t n = first + 1; n < first + 257; ++n) {
        // Number first + 1 holds "wrap 2", and so on up to first + 256 with "wrap 257".
        EXPECT_EQ(std::string(Crumb(n).message), "wrap " + std::to_string(n - first + 1));
    }
}

TEST(SequenceCounter, ReaderGivesUpOnAWriterThatDied) {
    std::atomic<uint64_t> seq{0};
    char record[16] = "intact";
    detail::SeqWriteBegin(seq);  // never released: the counter stays odd
    EXPECT_EQ(seq.load() & 1u, 1u);
    char copy[16] = {};
    // An odd counter means a write is in progress, so no attempt can be verified. The reader must
    // still return, leaving its last copy in place; here that is the intact text, as nothing
    // changed the record.
    detail::SeqRead(seq, copy, record, sizeof(record));  // returns after 64 attempts
    EXPECT_STREQ(copy, "intact");
}

// Writers replace whole records whose fields all carry one number; readers
// must only ever see verified records whose fields agree (a torn copy that
// the counter let through would mix two numbers). Breadcrumbs pair their category with their
// message the same way.
TEST(Concurrency, WritersAndReadersOfRecordsAndRing) {
    plyra_test::TempDir t;
    // This has to be set before Initialize, so that the log goes into the temporary folder where
    // the end of the test looks for it.
    setenv("XDG_CONFIG_HOME", (t / "cfg").c_str(), 1);
    CrashLogger::Initialize(true);
    // Consistent starting records (earlier tests leave mixed ones behind).
    CrashLogger::UpdateSceneSnapshot(DiagnosticSceneSnapshot{});
    // Readers take the line number from the location and compare it with the error code, so a
    // record left by an earlier test would look torn.
    CrashLogger::RecordCudaError(0, "e", "f.cu", 0, "op", 1, 2);

    constexpr int kWriters = 3;
    constexpr int kReaders = 2;
    constexpr int kIterations = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::atomic<long> unverified{0};  // copies after 64 torn attempts: allowed, not checked

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < kIterations; ++i) {
                // With 3000 iterations the writers' ranges never overlap: writer 2 at step 17 uses
                // 2000017. Equal fields therefore come from one writer and one step.
                const uint32_t v = static_cast<uint32_t>(w * 1000000 + i);
                DiagnosticSceneSnapshot s;
                s.vertices = s.polygons = s.loops = s.edges = v;
                s.objects = s.materials = s.uv_sets = s.islands = v;
                s.frame_index = v;
                std::snprintf(s.active_tool, sizeof(s.active_tool), "tool%u", v);
                CrashLogger::UpdateSceneSnapshot(s);
                // Another writer's call can land between two updates, so frame_index may rightly
                // differ from the other fields. The readers leave it out of their comparison.
                CrashLogger::SetFrameIndex(v);  // a field setter racing the record copies
                CrashLogger::RecordBreadcrumb(std::string("W").append(std::to_string(w)).c_str(), "w%d-%d", w, i);
                if (i % 50 == 0) CrashLogger::Log(LogLevel::Warn, "W", "writer %d at %d", w, i);
                if (i % 64 == 0) CrashLogger::RecordCudaError(i, "e", "f.cu", i, "op", 1, 2);
                std::this_thread::yield();
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            // The body runs before stop is tested, so each reader makes at least one pass even if
            // the writers finish first.
            do {
                DiagnosticSceneSnapshot s;
                if (detail::ReadScene(&s)) {
                    const uint32_t v = s.vertices;
                    char tool[32];
                    std::snprintf(tool, sizeof(tool), "tool%u", v);
                    // Zero is exempt from the name check because it has two valid forms: the
                    // default record with an empty tool, and writer 0's first record with "tool0".
                    const bool ok = s.polygons == v && s.loops == v && s.edges == v && s.objects == v &&
                                    s.materials == v && s.uv_sets == v && s.islands == v &&
                                    (v == 0 || std::strcmp(s.active_tool, tool) == 0);
                    if (!ok) torn.fetch_add(1);
                } else {
                    unverified.fetch_add(1);
                }
                const uint64_t c = detail::BreadcrumbCursor();
                detail::BreadcrumbData b;
                if (c > 0 && detail::ReadBreadcrumb(c - 1, &b)) {
                    int w = -1, i = -1;
                    // The ring also receives the "writer %d at %d" log messages. They do not parse
                    // as "w%d-%d" and are passed over.
                    if (b.category[0] == 'W' && std::sscanf(b.message, "w%d-%d", &w, &i) == 2 &&
                        std::string(b.category) != std::string("W").append(std::to_string(w))) {
                        torn.fetch_add(1);
                    }
                }
                detail::FaultState f;
                // Writers use the same i for code and line, so error 128 must come with
                // "f.cu:128". The number starts after the five characters "f.cu:".
                if (detail::ReadFault(&f) && f.cuda_error != 0 &&
                    std::strtol(f.cuda_location + 5, nullptr, 10) != f.cuda_error) {
                    torn.fetch_add(1);
                }
                // The public reader always returns, verified or not.
                (void)CrashLogger::GetSceneSnapshot();
                reads.fetch_add(1);
            } while (!stop.load());
        });
    }
    // Writers were added first, so they are the first kWriters threads. They must be joined before
    // stop is set, to keep the readers busy throughout, and the readers can only be joined after
    // it, as they loop until then.
    for (int w = 0; w < kWriters; ++w) threads[static_cast<size_t>(w)].join();
    stop.store(true);
    for (size_t k = kWriters; k < threads.size(); ++k) threads[k].join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    CrashLogger::Shutdown();
    // The log lines of the writers never interleave: every line is whole.
    const std::string log = plyra_test::ReadFile(t / "cfg/Plyra/logs/latest.log");
    size_t p = log.find(std::string(72, '-') + "\r\n");
    ASSERT_NE(p, std::string::npos);
    // Skips the rule that ends the log's header: 72 dashes plus the two line-end characters.
    p += 74;
    int lines = 0;
    while (p < log.size()) {
        const size_t q = log.find("\r\n", p);
        ASSERT_NE(q, std::string::npos);
        const std::string line = log.substr(p, q - p);
        // Every entry opens with "[+", so text from one writer spliced into another's line would
        // leave a piece without that start.
        EXPECT_EQ(line.rfind("[+", 0), 0u) << line;
        ++lines;
        p = q + 2;
    }
    // Each writer logs on every 50th step, 3000 / 50 = 60 lines, so three writers give at least
    // 180.
    EXPECT_GE(lines, kWriters * (kIterations / 50));
    unsetenv("XDG_CONFIG_HOME");
}
