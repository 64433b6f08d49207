#pragma once
// A job refused for memory, as the user reads it: "Not enough memory to cut
// seams and unwrap 12.3k triangles (needs about 2.1 GB, 0.4 GB free)".
#include <optional>
#include <regex>
#include <string>

namespace plyra::test {

struct MemoryRefusal {
    double needGb = 0.0;
    double freeGb = 0.0;
};

// The unwrap's refusal in `out` on a line that starts with `prefix`; none
// where no line has it.
inline std::optional<MemoryRefusal> FindUnwrapMemoryRefusal(const std::string& out, const std::string& prefix) {
    const std::regex message(prefix +
                             "Not enough memory to cut seams and unwrap [0-9.]+k triangles "
                             "\\(needs about ([0-9]+\\.[0-9]) GB, ([0-9]+\\.[0-9]) GB free\\)\n");
    std::smatch m;
    if (!std::regex_search(out, m, message)) return std::nullopt;
    return MemoryRefusal{std::stod(m[1].str()), std::stod(m[2].str())};
}

}  // namespace plyra::test
