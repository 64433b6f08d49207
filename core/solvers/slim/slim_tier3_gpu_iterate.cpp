// GPU form of the whole-selection iteration: the tier-3 system lives in a
// compute session, which runs the SLIM steps in one call or in chunks with
// progress reports. A failed step hands the call to the CPU iteration for
// good, after taking in what the session already shows.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/history/uv_constraint_manager.h"
#include "core/solvers/slim/slim_tier3_gpu.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "diag/crash_logger.h"
#include "diag/diag_log.h"

using namespace slim_tier3;

// Base record shared by StepParams and SettleParams, so a weight or tolerance set here reaches
// both the iteration calls and the start's settling calls. Fields not assigned here stay zero from
// the value initialisation. The callers add the iteration count, axis mode, pre-heal flag and step
// cap, and a record with max_iterations still at zero is not ready for SolveSLIM.
vesk_uv::compute::ComputeSlimStepParams slim_tier3::SlimStepParamsFrom(const SlimHyperparameters& p) {
    vesk_uv::compute::ComputeSlimStepParams r{};
    r.min_weight = p.minWeight;
    r.max_weight = p.maxWeight;
    r.defect_weight = p.tier3WeightCap;
    r.prox_weight = p.proximalWeight;
    r.gauge_weight = p.anchorWeight;
    r.pin_weight = p.boundaryGuardWeight;
    r.flip_safety_factor = p.maxStepFraction;
    r.backtrack_factor = p.lineSearchShrink;
    r.max_line_search_trials = p.maxLineSearchTrials;
    r.min_det = p.energyBarrier;
    r.fcg_max_iterations = p.mgMaxIterations;
    r.fcg_tolerance = p.solveTolerance;
    r.rel_convergence_tol = p.energyRelTolerance;
    r.abs_convergence_tol = p.absTolerance;
    return r;
}

namespace {

// The session's step record for one call of n iterations after `done`.
vesk_uv::compute::ComputeSlimStepParams StepParams(const SlimHyperparameters& p, int n, SlimAxisMode axis,
                                                   bool liveMode, bool preHeal, int done) {
    vesk_uv::compute::ComputeSlimStepParams r = slim_tier3::SlimStepParamsFrom(p);
    r.max_iterations = n;
    r.axis_mode = int32_t(axis);
    r.guard_boundary_crossings = p.strictInjectivity ? 1 : 0;
    // The pre-heal pass needs three things at once: a call outside live mode, the caller's preHeal
    // argument and the prehealPockets setting. The chunked loop clears the argument after its
    // first chunk.
    r.pre_heal = (!liveMode && preHeal && p.prehealPockets) ? 1 : 0;
    r.schedule_flags = liveMode ? 1 : 0;
    // Three values come out: 0 in live mode or with stepSchedule off, 1 with the schedule on, and
    // 2 with the schedule on and strictInjectivity set.
    r.step_schedule = liveMode ? 0 : (p.stepSchedule ? uint8_t((p.strictInjectivity ? 1 : 0) + 1) : 0);
    // Each chunk is a separate SolveSLIM call, so it is told how many iterations were requested
    // before it. In a run of 10 the three chunks pass 0, 4 and 8.
    r.schedule_iteration_base = done;
    // The lower cap of 0.35 applies when live mode and strictInjectivity are both on; the other
    // combinations use 1.0.
    r.step_cap = liveMode ? (p.strictInjectivity ? 0.35 : 1.0) : 1.0;
    return r;
}

}  // namespace

// Reads the session's layout into u and v, then copies each wedge's UV to its loops in uvs. u and
// v stay in the session's unmirrored space, while uvs receives the reflected u for mirrored
// islands. A false return means nothing but nonFiniteCount was written. A true return can still
// include wedges that were skipped as non-finite, which nonFiniteCount reports.
bool slim_tier3::ReadbackAndScatterCudaUVs(vesk_uv::compute::IUVComputeSession& session, uint32_t n,
                                           std::vector<float>& u, std::vector<float>& v,
                                           const std::vector<uint32_t>& wedgeLoopOffsets,
                                           const std::vector<uint32_t>& wedgeLoops, std::span<float> uvs,
                                           bool mirror, const std::vector<uint32_t>* wedgeIsland,
                                           const std::vector<uint8_t>* islandMirrored,
                                           const std::vector<double>* islandMirrorAxisU, uint32_t parallelMin,
                                           uint32_t* nonFiniteCount) {
    if (nonFiniteCount) *nonFiniteCount = 0;
    if (n == 0 || wedgeLoopOffsets.size() < size_t(n) + 1) return false;
    // The read-back goes to temporaries first, so a failed read leaves the last good UVs in u and
    // v untouched.
    std::vector<float> ru(n), rv(n);
    if (!session.ReadbackUVs(ru.data(), rv.data(), n)) return false;
    // The arrays may grow but do not shrink, and new entries start at zero, so the fallback below
    // has a finite value to keep.
    u.resize(std::max<size_t>(u.size(), n), 0.0f);
    v.resize(std::max<size_t>(v.size(), n), 0.0f);
    // Mirroring is dropped as a whole when an array is absent or the sizes disagree; the UVs are
    // then copied without reflection.
    const bool mirrorOK = mirror && wedgeIsland && islandMirrored && islandMirrorAxisU &&
                          wedgeIsland->size() >= n && islandMirrored->size() == islandMirrorAxisU->size();
    uint32_t bad = 0;
#pragma omp parallel for schedule(static) if (n >= parallelMin) reduction(+ : bad)
    for (int64_t wi = 0; wi < int64_t(n); ++wi) {
        const uint32_t w = uint32_t(wi);
        // A non-finite read-back never reaches the output: the wedge keeps
        // its last good UV and the caller uploads that again.
        if (!std::isfinite(ru[w]) || !std::isfinite(rv[w])) {
            ++bad;
            // If the kept value is not finite either, both coordinates become zero, because the
            // arrays are uploaded again after the loop and must hold finite numbers.
            if (!std::isfinite(u[w]) || !std::isfinite(v[w])) u[w] = v[w] = 0.0f;
            continue;
        }
        u[w] = ru[w];
        v[w] = rv[w];
        float fu = u[w];
        if (mirrorOK) {
            const uint32_t i = (*wedgeIsland)[w];
            // Reflection about the island's vertical axis, computed in double before narrowing.
            // With the axis at 0.5, a session u of 0.2 is written to the span as 0.8.
            if (i < islandMirrored->size() && (*islandMirrored)[i]) fu = float(2.0 * (*islandMirrorAxisU)[i] - double(u[w]));
        }
        // All loops of a wedge get the same UV. The threads write without locking, which relies on
        // a loop being listed under a single wedge.
        for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1]; ++k) {
            const uint64_t l = wedgeLoops[k];
            // Loops beyond the span are skipped, so an empty span still refreshes u and v. The
            // index l is 64-bit so that doubling it cannot wrap.
            if (2 * l + 1 >= uvs.size()) continue;
            uvs[2 * l] = fu;
            uvs[2 * l + 1] = v[w];
        }
    }
    if (nonFiniteCount) *nonFiniteCount = bad;
    // The session still holds the non-finite values at this point. Sending the repaired arrays
    // back lets the next solve start from the layout kept here.
    if (bad > 0) session.SyncUVsToGpu(u.data(), v.data(), n);
    return true;
}

// Turns the constraint manager's per-loop entries into one axis mask and one target per wedge,
// then sends them to the session. Work is done when the manager's version differs from the one
// last sent or when gpuConstraintsDirty is set; otherwise the call returns at once.
void SlimOptimizer::UploadTier3GpuConstraints() {
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount;
    if (!computeSession) return;
    const bool parW = W >= params.parallelMinVertices;
    const bool versionMoved = constraints != nullptr && constraints->version != gpuConstraintsVersion;
    if (!(versionMoved || gpuConstraintsDirty)) return;
    // The rebuild indexes all of these arrays by wedge, so it runs when each has its full size. If
    // not, a dirty flag still sends the arrays as they stand, while a moved version alone sends
    // nothing and is tried again on the next call.
    if (constraints && wedgeLoopOffsets.size() == size_t(W) + 1 && s.wedgePinKind.size() == W &&
        s.wedgeFixedAxes.size() == W && s.wedgeTargetU.size() == W && s.wedgeTargetV.size() == W) {
        const UVConstraintManager* cm = constraints;
        const bool anyConstraint = !cm->constraints.empty();
        const bool anyHeld = cm->has_held_loops != 0;
        const bool mirrorOK = s.islandMirrored.size() == s.islandMirrorAxisU.size() && s.wedgeIsland.size() >= W;
#pragma omp parallel for schedule(static) if (parW)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi);
            // Bit 0 is kept and bit 1 is worked out afresh, so a wedge whose pin or hold has gone
            // loses it on the next rebuild.
            uint8_t kind = s.wedgePinKind[w] & 1;
            uint8_t axes = kind ? 7 : 0;
            // The default target is the wedge's current UV, so an axis fixed without a constraint
            // value, as for a held loop, is held where it is now.
            float tu = w < s.wedgeUf.size() ? s.wedgeUf[w] : 0.0f, tv = w < s.wedgeVf.size() ? s.wedgeVf[w] : 0.0f;
            const uint32_t i = w < s.wedgeIsland.size() ? s.wedgeIsland[w] : 0u;
            const bool mir = mirrorOK && i < s.islandMirrored.size() && s.islandMirrored[i];
            for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1]; ++k) {
                const uint32_t l = wedgeLoops[k];
                if (anyConstraint) {
                    if (const UVVertexConstraint* c = cm->GetLoopConstraint(l)) {
                        // Constraint values are in span space. For a mirrored island the target u
                        // is reflected into the session's space, the same conversion the UVs go
                        // through.
                        const float cu = mir ? float(2.0 * s.islandMirrorAxisU[i] - SanitizeUV(c->u)) : SanitizeUV(c->u);
                        const float cv = SanitizeUV(c->v);
                        // A soft pin counts as a full pin from weight 50 upwards; a lighter one
                        // changes neither the mask nor the target here. When several loops of a
                        // wedge are pinned, the last one in loop order sets the target.
                        if (c->type == UVConstraintType::HardPin ||
                            (c->type == UVConstraintType::SoftPin && c->weight >= 50.0f)) {
                            kind |= 2;
                            axes = 3;
                            tu = cu;
                            tv = cv;
                        } else if (c->type == UVConstraintType::HorizontalSlide) {
                            // A horizontal slide fixes v through bit 1 and leaves u free; a
                            // vertical slide fixes u through bit 0. Both on the same wedge give 3,
                            // which fixes u and v at their own targets.
                            axes |= 2;
                            tv = cv;
                        } else if (c->type == UVConstraintType::VerticalSlide) {
                            axes |= 1;
                            tu = cu;
                        }
                    }
                }
                if (anyHeld && l < cm->held_loop_mask.size() && cm->held_loop_mask[l] != 0) {
                    kind |= 2;
                    // A wedge already fixed in both axes keeps its mask, so a pinned one stays at
                    // 3. A held wedge with just a horizontal slide goes from 2 to 7, with v at the
                    // slide's value and u at its current one.
                    if ((axes & 3) != 3) axes = 7;
                }
            }
            s.wedgePinKind[w] = kind;
            s.wedgeFixedAxes[w] = axes;
            s.wedgeTargetU[w] = tu;
            s.wedgeTargetV[w] = tv;
        }
        const vesk_uv::compute::ComputeConstraintDesc d{W, 0, s.wedgeFixedAxes.data(), s.wedgeTargetU.data(),
                                                       s.wedgeTargetV.data()};
        computeSession->UpdateConstraints(d);
        gpuConstraintsDirty = false;
        gpuConstraintsVersion = cm->version;
    } else if (gpuConstraintsDirty) {
        const vesk_uv::compute::ComputeConstraintDesc d{W, 0, s.wedgeFixedAxes.data(), s.wedgeTargetU.data(),
                                                       s.wedgeTargetV.data()};
        computeSession->UpdateConstraints(d);
        gpuConstraintsDirty = false;
        // Zero records that no manager version is reflected in this upload, so a manager with
        // another version number triggers a rebuild on the next call.
        gpuConstraintsVersion = 0;
    }
}

void SlimOptimizer::ScatterTier3ToRenderer() {
    // The session holds mirrored islands in unreflected form, and the reflection happens in the
    // read-back to the span. Copying straight to the renderer's buffer would show those islands
    // the wrong way round.
    if (!computeSession || tier3.anyIslandMirrored) return;
    if (boundDx12UVBuffer != nullptr) {
        if (boundDx12Fence != nullptr && fenceSignalValue != 0) {
            computeSession->ScatterDx12UVsSynced(fenceWaitValue, fenceSignalValue);
            // A pair of fence values serves one scatter. Clearing both makes the next scatter take
            // the unsynced path until new values are set.
            fenceWaitValue = fenceSignalValue = 0;
        } else {
            computeSession->ScatterDx12UVs();
        }
    } else if (boundGLUVBuffer != 0) {
        computeSession->ScatterGLUVs();
    }
}

bool SlimOptimizer::ReadbackTier3Gpu(std::span<float> uvs) {
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount;
    if (!computeSession || W == 0 || wedgeLoopOffsets.size() != size_t(W) + 1) return false;
    const bool mirror = s.wedgeIsland.size() >= W && s.islandMirrored.size() == s.islandMirrorAxisU.size();
    const bool ok = ReadbackAndScatterCudaUVs(*computeSession, W, s.wedgeUf, s.wedgeVf, wedgeLoopOffsets, wedgeLoops,
                                              uvs, mirror, &s.wedgeIsland, &s.islandMirrored, &s.islandMirrorAxisU,
                                              params.parallelMinVertices, nullptr);
    // The flag is cleared after a successful read and not otherwise, so a failed one still shows
    // that the span lags behind the session.
    if (ok) gpuUVsPending = false;
    return ok;
}

// Runs the requested steps on an existing computeSession and returns the distortion. The order is
// working UVs, constraints, solve, scatter to the renderer, then read-back to the span. When
// fellBack comes back true, the returned 0 is no measurement and the caller has to continue on the
// CPU.
float SlimOptimizer::IterateTier3Gpu(std::span<float> uvs, int iterations, const ProgressFn& progress,
                                     SlimAxisMode axisMode, bool liveMode, bool& fellBack) {
    fellBack = false;
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount;
    const bool parW = W >= params.parallelMinVertices;

    // 3. Working UVs from the span.
    if (!s.workingUVsCurrent) {
        // Has to finish before the constraint upload, which takes its default targets from these
        // arrays. With an empty span the existing float UVs are uploaded unchanged.
        s.wedgeUf.resize(W, 0.0f);
        s.wedgeVf.resize(W, 0.0f);
        if (!uvs.empty() && wedgeLoopOffsets.size() == size_t(W) + 1) {
            const bool mirrorOK = s.islandMirrored.size() == s.islandMirrorAxisU.size() && s.wedgeIsland.size() >= W;
#pragma omp parallel for schedule(static) if (parW)
            for (int64_t wi = 0; wi < int64_t(W); ++wi) {
                const uint32_t w = uint32_t(wi);
                double u = 0.0, v = 0.0;
                // A wedge for which no mean can be formed keeps the float UV it already had.
                if (!slim_tier3::MeanWedgeCornerUV(wedgeLoopOffsets, wedgeLoops, uvs, w, u, v)) continue;
                const uint32_t i = s.wedgeIsland[w];
                if (mirrorOK && i < s.islandMirrored.size() && s.islandMirrored[i])
                    u = 2.0 * s.islandMirrorAxisU[i] - u;
                s.wedgeUf[w] = float(u);
                s.wedgeVf[w] = float(v);
            }
        }
        computeSession->SyncUVsToGpu(s.wedgeUf.data(), s.wedgeVf.data(), W);
        s.workingUVsCurrent = true;
    }
    // 4. Constraints, once per change.
    UploadTier3GpuConstraints();

    // 5. Measure only.
    if (iterations < 1) {
        // Even without steps, a renderer that has set a fence signal value gets its scatter, which
        // passes on and clears that value.
        if (boundDx12Fence != nullptr && fenceSignalValue != 0) ScatterTier3ToRenderer();
        lastAcceptedSteps = 0;
        // For a mirrored layout with nothing pending, the CPU arrays are up to date and are
        // measured directly. The same CPU measurement stands in when the session cannot deliver
        // one.
        if (s.anyIslandMirrored && !gpuUVsPending) return ComputeDistortionMetricsTier3().distortion;
        float d = 0.0f;
        uint32_t f = 0;
        if (!computeSession->ComputeDistortion(d, f)) return ComputeDistortionMetricsTier3().distortion;
        lastFlippedCount = f;
        return ClampGpuDistortion(d, f);
    }

    auto fail = [&](int done, int success, bool chunked) {
        if (chunked) {
            std::fprintf(stderr, "[SLIM-GPU] SolveSLIM failed on iter %d/%d (success=%d); falling back to CPU Tier 3.\n",
                         done + 1, iterations, success);
            vesk_uv::diag::CrashLogger::Log(vesk_uv::diag::LogLevel::Warn, "SLIM", "GPU SolveSLIM failed on iter %d/%d (success=%d); falling back to CPU Tier 3",
                             done + 1, iterations, success);
        } else {
            std::fprintf(stderr, "[SLIM-GPU] SolveSLIM failed (success=%d); falling back to CPU Tier 3.\n", success);
            vesk_uv::diag::CrashLogger::Log(vesk_uv::diag::LogLevel::Warn, "SLIM", "GPU SolveSLIM failed (success=%d); falling back to CPU Tier 3", success);
        }
        std::fflush(stderr);
        // What the session shows but the span lacks (earlier deferred calls,
        // earlier chunks of this one) is taken in before the CPU goes on.
        ReadbackTier3Gpu(uvs);
        ResetCudaUploadState();
        // Forces the next GPU call to average the span again, since the CPU iteration will have
        // moved the UVs in the meantime.
        s.workingUVsCurrent = false;
        fellBack = true;
    };

    float distortion = 0.0f;
    int performed = 0;
    bool earlyStop = false;
    uint8_t stall = 0;
    vesk_uv::compute::ComputeSlimStepResult last{};
    if (!progress || iterations == 1) {
        // 7. One step.
        const auto prm = StepParams(params, iterations, axisMode, liveMode, true, 0);
        vesk_uv::compute::ComputeSlimStepResult res{};
        const bool ok = computeSession->SolveSLIM(prm, res);
        // Two signals are checked: the call's own return value and the success field of its
        // result. Either one sends the work to the CPU.
        if (!ok || res.success == 0) {
            fail(0, res.success, false);
            return 0.0f;
        }
        last = res;
        performed = std::max(0, res.accepted_iterations);
        stall = res.stop_reason;
        distortion = ClampGpuDistortion(res.distortion_percent, res.final_flip_count);
        // Fewer accepted steps than requested counts as an early stop, so 5 of 8 sets
        // lastConverged further down. Live calls do not report convergence.
        earlyStop = !liveMode && performed < iterations;
        ScatterTier3ToRenderer();
        if (progress) progress(iterations, iterations, distortion);
    } else {
        // 8. Chunks of 4 (1 below 8 iterations) with progress between them.
        const int chunk = iterations >= 8 ? 4 : 1;
        int done = 0;
        bool preHeal = true;
        float prev = -1.0f;
        while (done < iterations) {
            // The last chunk takes the remainder: 10 iterations run as 4, 4 and 2, while 6
            // iterations run as six single steps.
            const int n = std::min(chunk, iterations - done);
            const auto prm = StepParams(params, n, axisMode, liveMode, preHeal, done);
            vesk_uv::compute::ComputeSlimStepResult res{};
            const bool ok = computeSession->SolveSLIM(prm, res);
            if (!ok || res.success == 0) {
                fail(done, res.success, true);
                return 0.0f;
            }
            preHeal = false;
            last = res;
            stall = res.stop_reason;
            const int got = std::max(0, res.accepted_iterations);
            performed += got;
            distortion = ClampGpuDistortion(res.distortion_percent, res.final_flip_count);
            // Progress counts requested iterations, not accepted ones. The loop therefore ends
            // even if steps are rejected, and the next schedule base stays aligned with the plan.
            done += n;
            if (!progress(done, iterations, distortion)) {
                // A cancel by the callback is not convergence. The chunks finished so far are kept
                // and go through the same scatter and read-back as a full run.
                earlyStop = false;
                break;
            }
            if (!liveMode) {
                if (got == 0) {
                    earlyStop = true;
                    break;
                }
                // Stops when a chunk changes the distortion by less than one part in ten thousand,
                // at the earliest after 12 iterations. From 20.0 to 20.001 the ratio is 0.00005,
                // so the run ends. The divisor is at least 1, which avoids dividing by a value
                // near zero.
                if (done >= 12 && prev >= 0.0f && std::abs(prev - distortion) / std::max(prev, 1.0f) < 1e-4f) {
                    stall = 2;
                    earlyStop = true;
                    break;
                }
            }
            prev = distortion;
        }
        ScatterTier3ToRenderer();
    }

    // 9. Results.
    lastAcceptedSteps = performed;
    lastFlippedCount = last.final_flip_count;
    lastConverged = !liveMode && earlyStop;
    solverLabel.clear();
    switch (stall) {
    case 2: stallReason = "converged"; break;
    case 3: stallReason = "cuda_err"; break;
    case 1: stallReason = "line_search_zero"; break;
    // A result without a specific stop code is still named line_search_zero when no step was
    // accepted in the whole call.
    default: stallReason = performed == 0 ? "line_search_zero" : "none"; break;
    }
    if (stall == 1) {
        char line[512];
        std::snprintf(line, sizeof(line),
                      "[SLIM-CUDA] stall_reason=1 (line_search_zero): cur_flips=%u base_sd=%.6e c_sd=%.6e "
                      "base_uf=%.6e c_uf=%.6e c_tf=%u c_fn=%u bnd_cross=%u start_a=%.3e tmax=(%.2e,%.2e)",
                      last.cur_flips, last.base_sd, last.c_sd, last.base_uf, last.c_uf, last.c_tf, last.c_fn,
                      unsigned(last.bnd_cross), last.start_a, last.tmax[0], last.tmax[1]);
        solverLabel = line;
        if (!liveMode) DiagLog::Printf("%s\n", line);
    }
    s.syncedUVsValid = false;

    // 11. Read-back, unless the renderer shows the session's UVs.
    if (deferReadback && !s.anyIslandMirrored) {
        // The span is left as it was and the flag records that it lags. Mirrored layouts do not
        // take this exit, because the renderer scatter skips them and the span is their way out.
        gpuUVsPending = true;
        return distortion;
    }
    // Set before the read so that a failure leaves it standing; ReadbackTier3Gpu clears it on
    // success.
    gpuUVsPending = true;
    const bool readOk = ReadbackTier3Gpu(uvs);
    if (s.anyIslandMirrored && (readOk || !gpuUVsPending)) return ComputeDistortionMetricsTier3().distortion;
    return distortion;
}
