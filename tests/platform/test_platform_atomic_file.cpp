// Replacing files through a temporary file: the target either keeps its old
// bytes or gets all the new ones, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_atomic_file.h"
#include "platform/platform_io.h"
#include "platform/platform_read_with_team.h"

namespace fs = std::filesystem;
using namespace plyra::platform;

namespace {

// A scratch folder that lives as long as the object. A test that needs to inspect files after a
// writer is gone must keep its Folder in an outer scope.
struct Folder {
    fs::path path;
    Folder() {
        // The process id keeps test processes that run side by side apart, and the counter keeps
        // folders within one process apart, so a test can hold two at once.
        static int n = 0;
        path = fs::temp_directory_path() / ("plyra_atomic_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        // An earlier process with the same id may have left a folder of this name; its files would
        // show up in Names().
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() {
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Sorted because directory iteration has no defined order; callers compare the result with a
    // fixed list, so a leftover temporary file shows up as an extra name.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A file that cannot be opened gives an empty string, so comparing with non-empty text also fails
// when the file is missing.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next line runs.
void Put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace

TEST(AtomicFile, CreatesAndReplacesKeepingTheMode) {
    Folder f;
    const std::string target = (f.path / "a.bin").string();
    std::string err;
    ASSERT_TRUE(WriteFileAtomically(target, "first", 5, &err)) << err;
    EXPECT_EQ(Slurp(target), "first");
    // A mode without group and other access, set by hand, so that finding it again after the
    // second write shows it was taken over from the replaced file.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(WriteFileAtomically(target, "second!", 7, &err)) << err;
    EXPECT_EQ(Slurp(target), "second!");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(f.Names(), std::vector<std::string>{"a.bin"});
}

TEST(AtomicFile, SavingThroughALinkReplacesTheFileItPointsTo) {
    struct Case {
        const char* name;
        bool relative;    // the link names its target relative to its folder
        bool chain;       // a link to a link to the file
        bool dangling;    // the file does not exist yet
        bool fixedTemp;   // OpenWithTempName("<link>.tmp")
    };
    const Case cases[] = {
        {"absolute", false, false, false, false}, {"relative", true, false, false, false},
        {"chain", false, true, false, false},     {"dangling", false, false, true, false},
        {"fixed temp name", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Link and file sit in different folders, so a temporary file or a replacement that lands
        // beside the link is noticed.
        Folder links, real;
        fs::create_directories(real.path / "sub");
        const fs::path file = real.path / "sub" / "scene.bin";
        if (!c.dangling) Put(file, "old");
        const fs::path link = links.path / "scene.bin";
        const fs::path via = links.path / "hop.bin";
        // A relative link is resolved from the folder that holds it, not from the working
        // directory, so the path is computed from links.path.
        const fs::path pointee = c.relative ? fs::relative(file, links.path) : file;
        if (c.chain) {
            fs::create_symlink(pointee, via);
            fs::create_symlink(via, link);
        } else {
            fs::create_symlink(pointee, link);
        }
        std::string err;
        if (c.fixedTemp) {
            AtomicFileWriter w;
            ASSERT_TRUE(w.OpenWithTempName(link.string(), link.string() + ".tmp", &err)) << err;
            // The temporary name was requested beside the link, yet the file must be created
            // beside the real one, where a rename stays within one folder. equivalent() compares
            // the folders themselves, not their spelling.
            EXPECT_TRUE(fs::equivalent(fs::path(w.temp_path()).parent_path(), file.parent_path()));
            ASSERT_TRUE(w.Write("new", 3, &err) && w.Commit(&err)) << err;
        } else {
            ASSERT_TRUE(WriteFileAtomically(link.string(), "new", 3, &err)) << err;
        }
        // Reading through the link is not enough: had the link been replaced by a plain file,
        // Slurp(link) would still return the new bytes.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(Slurp(file), "new");
        EXPECT_EQ(Slurp(link), "new");
        std::vector<std::string> linkNames = {"scene.bin"};
        if (c.chain) linkNames = {"hop.bin", "scene.bin"};
        EXPECT_EQ(links.Names(), linkNames);
        std::vector<std::string> realNames;
        for (const auto& e : fs::directory_iterator(real.path / "sub")) realNames.push_back(e.path().filename());
        EXPECT_EQ(realNames, std::vector<std::string>{"scene.bin"});
    }
}

TEST(AtomicFile, AbandonedOrFailedWritesLeaveTheTarget) {
    Folder f;
    const fs::path target = f.path / "keep.txt";
    Put(target, "old");
    {
        // The inner scope makes the writer's destructor run before the checks below.
        AtomicFileWriter w;
        std::string err;
        ASSERT_TRUE(w.Open(target.string(), &err)) << err;
        ASSERT_TRUE(w.Write("new bytes", 9, &err));
        EXPECT_TRUE(fs::exists(w.temp_path()));
        // Dropped without Commit, as when the caller hits an error midway.
    }
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(f.Names(), std::vector<std::string>{"keep.txt"});

    // A target that cannot be a file: a folder, a name below a plain file,
    // an empty name. Each is a clear failure that leaves nothing behind.
    fs::create_directories(f.path / "dir");
    struct Case {
        std::string target;
        const char* why;
    };
    const std::vector<Case> cases = {{(f.path / "dir").string(), "folder"},
                                     {(target / "below_a_file").string(), "parent is a file"},
                                     {(f.path / "missing" / "x").string(), "parent missing"},
                                     {"", "empty"}};
    for (const Case& c : cases) {
        std::string err;
        EXPECT_FALSE(WriteFileAtomically(c.target, "x", 1, &err)) << c.why;
        EXPECT_FALSE(err.empty()) << c.why;
    }
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"dir", "keep.txt"}));
}

// A full disk, imitated by a file-size limit in a child process: the write
// fails, the temporary file is removed and the target keeps its bytes.
TEST(AtomicFile, FullDiskKeepsTheOldFile) {
    Folder f;
    const fs::path target = f.path / "big.bin";
    Put(target, "precious");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal kills a process that exceeds its file-size limit; ignored, the
        // write fails with an error the code can report.
        signal(SIGXFSZ, SIG_IGN);
        // The limit of 4096 bytes is far below the 1 MiB written. It is set after the fork, so the
        // parent's own files are unaffected.
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::vector<char> data(1 << 20, 'z');
        std::string err;
        const bool ok = WriteFileAtomically(target.string(), data.data(), data.size(), &err);
        // _exit skips destructors, so the child does not delete the folder the parent still
        // checks. Code 0 means the write failed with the expected message, 1 that it succeeded, 2
        // that it failed with another message.
        _exit(ok ? 1 : (err.find("Cannot write") != std::string::npos ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Slurp(target), "precious");
    EXPECT_EQ(f.Names(), std::vector<std::string>{"big.bin"});
}

TEST(AtomicFile, LargeWritesAndWholeFileReads) {
    Folder f;
    const std::string target = (f.path / "large.bin").string();
    std::vector<uint8_t> data((size_t(64) << 20) + 12345);
    // Keeps bits 24 to 31 of the product: i = 1 gives 158, i = 2 gives 60. Neighbouring bytes
    // always differ, so data shifted by one position cannot compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 2654435761u >> 24);
    std::string err;
    ASSERT_TRUE(WriteFileAtomically(target, data.data(), data.size(), &err)) << err;
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadWholeFile(target, back, &err)) << err;
    EXPECT_TRUE(back == data);

    EXPECT_FALSE(ReadWholeFile((f.path / "nope").string(), back, &err));
    EXPECT_NE(err.find("Cannot open"), std::string::npos);
    EXPECT_FALSE(ReadWholeFile(f.path.string(), back, &err));
    EXPECT_NE(err.find("Not a regular file"), std::string::npos);
    // The vector still held the large file's bytes before the two failed reads, so being empty
    // shows that failure clears it.
    EXPECT_TRUE(back.empty());
}

// A big file is read in pieces on the team; a later, smaller file is read
// into the same block, whose old bytes past its end do not count.
TEST(AtomicFile, WholeFileReadsOnTheTeamIntoAKeptBlock) {
    Folder f;
    std::vector<uint8_t> data((size_t(21) << 20) + 777);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 2654435761u >> 24);
    const std::string big = (f.path / "big.bin").string(), smaller = (f.path / "smaller.bin").string();
    const std::string empty = (f.path / "empty.bin").string();
    std::string err;
    ASSERT_TRUE(WriteFileAtomically(big, data.data(), data.size(), &err)) << err;
    // Starts at byte 3 so that each byte differs from the one the big file leaves at the same
    // offset: head[0] is 218 where the block holds 0. Stale bytes therefore fail the comparison.
    const std::vector<uint8_t> head(data.begin() + 3, data.begin() + 3 + (size_t(9) << 20));
    ASSERT_TRUE(WriteFileAtomically(smaller, head.data(), head.size(), &err)) << err;
    ASSERT_TRUE(WriteFileAtomically(empty, "", 0, &err)) << err;

    ByteBlock block;
    size_t size = 0;
    ASSERT_TRUE(ReadWholeFileWithTeam(big, block, size, &err)) << err;
    ASSERT_EQ(size, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), block.data.get()));
    const uint8_t* const first = block.data.get();
    ASSERT_TRUE(ReadWholeFileWithTeam(smaller, block, size, &err)) << err;
    // The same address shows that the smaller read reused the block instead of allocating another.
    EXPECT_EQ(block.data.get(), first);
    ASSERT_EQ(size, head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), block.data.get()));
    ASSERT_TRUE(ReadWholeFileWithTeam(empty, block, size, &err)) << err;
    EXPECT_EQ(size, 0u);

    EXPECT_FALSE(ReadWholeFileWithTeam((f.path / "nope").string(), block, size, &err));
    EXPECT_NE(err.find("Cannot open"), std::string::npos);
    EXPECT_FALSE(ReadWholeFileWithTeam(f.path.string(), block, size, &err));
    EXPECT_NE(err.find("Not a regular file"), std::string::npos);
    EXPECT_EQ(size, 0u);
}
