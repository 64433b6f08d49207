// UV picks and shape selections on a two-million-polygon mesh against the
// references (kept out of the sanitizer runs by its label).

#include "uv_brute_checks.h"

using namespace plyra::test;

TEST(UVPicksBruteForceLarge, TwoMillionPolygons) {
    PickMeshOptions opt;
    opt.seed = 2000000;
    opt.damaged = true;
    opt.island_cells = 64;
    SharedMesh m = MakePickMesh(2000000, opt);
    ASSERT_GE(m.P, 1900000u);
    SplitIntoObjects(m);
    SelectionState st = RandomHidingState(m.P, 9, 0.05);
    SelectionShapes::Invalidate2D();
    CheckUVQueriesAgainstBruteForce(m, &st, 99, 3);
    CheckUVThreadIndependence(m, &st);
}
