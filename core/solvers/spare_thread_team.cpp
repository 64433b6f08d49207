#include "core/solvers/spare_thread_team.h"

#include <memory>
#include <vector>

#include "core/base/spare_threads.h"
#include "core/base/width_thread.h"
#include "core/solvers/chunk_team.h"

namespace vesk_uv {

void WithSpareThreadTeam(int most, const std::function<void()>& work) {
    if (most <= 0 || CurrentSpareThreads() == nullptr || LeadingTeam() != nullptr || InChunk()) {
        work();
        return;
    }
    std::vector<SpareThreadLease> leases;
    for (int k = 0; k < most; ++k) {
        SpareThreadLease lease = SpareThreadLease::FromCurrentTeam();
        if (!lease) break;
        leases.push_back(std::move(lease));
    }
    if (leases.empty()) {
        work();
        return;
    }
    ChunkTeam team;
    team.SetSize(1);
    {
        // Declared after the team: joined before it goes, once the team's
        // close lets them return.
        std::vector<std::unique_ptr<WidthThread>> servers;
        struct CloseOnExit {
            ChunkTeam& team;
            ~CloseOnExit() { team.Close(); }
        } closing{team};
        for (size_t k = 0; k < leases.size(); ++k) {
            const int index = int(k) + 1;
            auto t = std::make_unique<WidthThread>();
            if (!t->Start(1, [&team, index] { team.Serve(index); })) break;
            servers.push_back(std::move(t));
        }
        // A lease without a thread goes back at once.
        leases.resize(servers.size());
        team.Widen(int(servers.size()) + 1);
        const LeadScope lead(&team);
        work();
    }
}

}  // namespace vesk_uv
