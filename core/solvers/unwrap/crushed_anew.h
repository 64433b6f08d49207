#pragma once
// Islands the crushed relax and the crushed cuts leave crushed over a share
// of the surface are laid out anew. A part the check kept where it lay, its
// low spot on the border relaxed with the border free, keeps the crushing
// of the layout it was cut from, and there the relax can stall: on a
// genus-133 cheese such a part came out of the crushed relax at 47 % of its
// area crushed (48 % before) and out of the cuts as it was, 4 % of the
// surface crushed and p99 E_SD 296, where a new layout of the part opened
// under the same relax (0 %, p99 7.6).

#include <atomic>
#include <cstdint>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

struct CrushedAnewReport {
    uint32_t laid = 0;     // islands laid out anew
    uint32_t unsound = 0;  // of those, the ones left failing the check, for the guarantee's cuts
};

// Islands of at most `maxWedges` wedges whose crushed part (kCrushedRatio,
// at the island's own density) holds more than `least` of the islands'
// 3D area are flattened anew at their density, centred where they lay when
// sound. An island whose new layout fails the check keeps that layout for
// the guarantee that must follow (EnsureValidIslands); the caller relaxes
// the crushed ones again after it.
CrushedAnewReport LayCrushedIslandsAnew(SharedMesh& mesh, const HalfEdgeMesh& hem, double least, uint32_t maxWedges,
                                        const std::atomic<bool>* cancel);

}  // namespace vesk_uv
