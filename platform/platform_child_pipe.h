#pragma once
// A child process driven line by line: its standard input and output are
// pipes of ours (a test peer, a benchmark's second process). Started from an
// argument vector, never through a shell; standard error is inherited.

#include <string>
#include <utility>
#include <vector>

namespace plyra::platform {

class LineChild {
public:
    LineChild() = default;
    ~LineChild();
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // Starts argv[0] (a path) with `env` added to (or replacing in) the
    // user's environment (the child stands for another program). False when
    // it could not be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);
    // Writes `line` and a newline. False when the child no longer reads.
    bool WriteLine(const std::string& line);
    // Reads one line (without the newline), waiting up to `timeout_ms`.
    // False on time-out or when the child closed its output.
    bool ReadLine(std::string* line, int timeout_ms);
    // Closes its input and waits up to `timeout_ms` for it to end, then kills
    // it. The exit code, or -1 when it was killed or ended by a signal.
    int Finish(int timeout_ms);
    bool running() const { return pid_ > 0; }

private:
    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
};

}  // namespace plyra::platform
