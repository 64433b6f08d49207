#include "core/solvers/spare_thread_team.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/base/spare_threads.h"
#include "core/base/width_thread.h"
#include "core/solvers/chunk_team.h"

namespace vesk_uv {

namespace {

// The team WithSpareThreadTeam made on this thread, for its growth.
struct GrowingTeam {
    ChunkTeam& team;
    int most;
    std::vector<SpareThreadLease>& leases;
    std::vector<std::unique_ptr<WidthThread>>& servers;
};
thread_local GrowingTeam* t_growing = nullptr;

// Leases spare threads (`held` first, where given) and starts a server on
// each, up to the bound; returns the team's size (its leader included).
int StartServers(GrowingTeam& g, SpareThreadLease held = {}) {
    while (int(g.servers.size()) < g.most) {
        SpareThreadLease lease = held ? std::move(held) : SpareThreadLease::FromCurrentTeam();
        if (!lease) break;
        const int index = int(g.servers.size()) + 1;
        auto t = std::make_unique<WidthThread>();
        ChunkTeam& team = g.team;
        if (!t->Start(1, [&team, index] { team.Serve(index); })) break;
        g.servers.push_back(std::move(t));
        g.leases.push_back(std::move(lease));
    }
    return int(g.servers.size()) + 1;
}

}  // namespace

void JoinFreedSpareThreads() {
    GrowingTeam* g = t_growing;
    if (g == nullptr || LeadingTeam() != &g->team || int(g->servers.size()) >= g->most) return;
    const int before = int(g->servers.size());
    const int size = StartServers(*g);
    if (size > before + 1) g->team.Widen(size);
}

void WithSpareThreadTeam(int most, const std::function<void()>& work) {
    if (most <= 0 || CurrentSpareThreads() == nullptr || LeadingTeam() != nullptr || InChunk()) {
        work();
        return;
    }
    // Without a spare thread at the start the work runs as it is.
    SpareThreadLease first = SpareThreadLease::FromCurrentTeam();
    if (!first) {
        work();
        return;
    }
    ChunkTeam team;
    team.SetSize(1);
    {
        // Declared after the team: joined before it goes, once the team's
        // close lets them return; the leases go back after them.
        std::vector<SpareThreadLease> leases;
        std::vector<std::unique_ptr<WidthThread>> servers;
        struct CloseOnExit {
            ChunkTeam& team;
            ~CloseOnExit() { team.Close(); }
        } closing{team};
        GrowingTeam growing{team, most, leases, servers};
        team.Widen(StartServers(growing, std::move(first)));
        GrowingTeam* const saved = std::exchange(t_growing, &growing);
        struct Restore {
            GrowingTeam* saved;
            ~Restore() { t_growing = saved; }
        } restore{saved};
        const LeadScope lead(&team);
        work();
    }
}

}  // namespace vesk_uv
