# Rough run times in seconds of the long tests (the longer of the main and
# the sanitizer pass, measured on 8 cores), read by plyra_add_test as each
# test's COST. ctest starts the costliest tests first; a fresh clone has no
# timing history, so without these it starts them in declaration order and a
# long test that starts last keeps the pass waiting alone at the end. Only the
# order depends on the figures; refresh them when a test's time changes much.
set(PLYRA_TEST_COSTS
  test_unwrap_finite 80
  test_io_project 61
  test_seam_analysis_real 59
  test_unwrap_lscm 48
  test_gl_session 41
  test_uv_canvas_job_phases 40
  test_seam_suite_rock 40
  test_unwrap_island 34
  test_headless_modes 31
  test_shell_window 24
  test_pack_real_charts 23
  test_final_pack 23
  test_seam_real_meshes 23
  test_rizovezadiz 22
  test_mg_solve 17
  test_selection_pick_3d 17
  test_slim_tier3 16
  test_io_fbx 16
  test_gl_compute 15
  test_gl_slim_tier3 12
  test_mg_hierarchy 12
  test_crash_reports 11
  test_final_pack_window 13
  test_uv_editor_window 11
  test_relax 11
  test_staged_pipeline 11
  test_unwrap_pipeline 10
  test_io_dialogs_real 10
  test_shm_server 9
  test_compute_backend_manager 9
  test_session_log 8
  test_settings_window_display 8
  test_pack_stages 8
  test_uv_canvas_slim_interop_gl 9
  test_bridge_core_ops 8
  test_uv_canvas_pack 7
  fuzz_project_loader_smoke 7)

# plyra_test_cost(<test name> <output variable>): the figure above, or 0.
function(plyra_test_cost name out)
  list(FIND PLYRA_TEST_COSTS ${name} _at)
  set(_cost 0)
  if(_at GREATER -1)
    math(EXPR _at "${_at} + 1")
    list(GET PLYRA_TEST_COSTS ${_at} _cost)
  endif()
  set(${out} ${_cost} PARENT_SCOPE)
endfunction()
