#pragma once
// A window's frames handed to the X server through memory shared with it
// (MIT-SHM). The normal present of a CPU-drawn frame sends every pixel of
// the window through the display connection's socket; here the server
// copies the frame straight out of the shared segment. Only a local server
// with the extension and a window of 32-bit BGRX pixels takes it; the
// caller keeps the normal present for everything else.
// Window-system calls belong to the window thread.

#include <cstdint>
#include <string>

struct GLFWwindow;

namespace plyra::platform {

class SharedMemoryPresent {
public:
    SharedMemoryPresent() = default;
    ~SharedMemoryPresent();
    SharedMemoryPresent(const SharedMemoryPresent&) = delete;
    SharedMemoryPresent& operator=(const SharedMemoryPresent&) = delete;

    // Prepares the present for `window`: false, with the reason in `why`,
    // when the server has no MIT-SHM or the window's pixels are not 32-bit
    // BGRX.
    bool Open(GLFWwindow* window, std::string* why);
    void Close();
    bool IsOpen() const { return display_ != nullptr; }

    // The memory for a frame of width x height: rows from the top down,
    // `width * 4` bytes a row, a pixel's bytes blue, green, red, unused.
    // Null on failure, the present then closed and `why` telling why.
    uint8_t* Frame(int width, int height, std::string* why);
    // Puts the frame written into Frame's memory on the window and returns
    // once the server has read it (the memory may then be written again).
    // False on failure, the present then closed.
    bool Put(std::string* why);

private:
    bool Attach(int width, int height, std::string* why);
    void Detach();

    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    void* visual_ = nullptr;  // Visual*
    int depth_ = 0;
    void* gc_ = nullptr;     // GC
    void* image_ = nullptr;    // XImage* over the segment
    void* segment_ = nullptr;  // XShmSegmentInfo*, where the image points
    int width_ = 0;
    int height_ = 0;
};

}  // namespace plyra::platform
