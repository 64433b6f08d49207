#pragma once
// The enclosing scope's parallel regions run on a team of `n` threads; the
// program's own width comes back when the scope ends, so a test that checks
// the same bits on several teams leaves the next test as it found it.

#include <omp.h>

namespace plyra::test {

class TeamOf {
public:
    explicit TeamOf(int n) : was_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~TeamOf() { omp_set_num_threads(was_); }
    TeamOf(const TeamOf&) = delete;
    TeamOf& operator=(const TeamOf&) = delete;

private:
    int was_;
};

}  // namespace plyra::test
