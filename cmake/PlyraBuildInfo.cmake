# Writes the build identification header: source revision (with "-dirty" for
# a modified tree), branch and build time. Run at every build by the
# plyra_build_info target, so that a commit followed by a rebuild names the
# new revision. The header is rewritten only when the source state changed
# (revision, branch, or the content of the uncommitted changes), so an
# unchanged tree recompiles and relinks nothing.
#
# Inputs: SOURCE_DIR (the source tree), OUTPUT (the header), TEMPLATE (the
# header template); GIT_EXECUTABLE when git is available.

set(_hash "unknown")
set(_branch "unknown")
set(_diff_id "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short HEAD
    OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _out)
    set(_hash "${_out}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE _dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_dirty)
      string(APPEND _hash "-dirty")
      # Another edit of a dirty tree is another source state.
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff HEAD
        COMMAND ${GIT_EXECUTABLE} hash-object --stdin
        OUTPUT_VARIABLE _diff_id OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --abbrev-ref HEAD
    OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _out)
    set(_branch "${_out}")
  endif()
endif()

set(_state "${_hash}|${_branch}|${_diff_id}")
set(_stamp "${OUTPUT}.state")
set(_old_state "")
if(EXISTS "${_stamp}")
  file(READ "${_stamp}" _old_state)
endif()
if(EXISTS "${OUTPUT}" AND _old_state STREQUAL _state)
  return()
endif()

string(TIMESTAMP _time "%Y-%m-%d %H:%M:%S")
set(PLYRA_GIT_HASH "${_hash}")
set(PLYRA_GIT_BRANCH "${_branch}")
set(PLYRA_BUILD_TIME "${_time}")
configure_file("${TEMPLATE}" "${OUTPUT}.tmp" @ONLY)
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
file(WRITE "${_stamp}" "${_state}")
