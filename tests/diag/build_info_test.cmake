# The build identification follows the source tree at build time: a new
# commit gives a new revision in the header, a modified tree "-dirty", and an
# unchanged tree leaves the header as it was (nothing to recompile).
# Inputs: SCRIPT (the generator), TEMPLATE, GIT_EXECUTABLE, WORK_DIR.

# Fails unless `text` contains `part`.
function(expect_has text part)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected '${part}' in:\n${text}")
  endif()
endfunction()

function(head out)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${repo} rev-parse --short HEAD
    OUTPUT_VARIABLE h OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${h}" PARENT_SCOPE)
endfunction()

function(generate out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${repo} -DOUTPUT=${header}
    -DTEMPLATE=${TEMPLATE} -DGIT_EXECUTABLE=${GIT_EXECUTABLE} -P ${SCRIPT} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generator failed")
  endif()
  file(READ ${header} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(repo ${WORK_DIR}/repo)
set(header ${WORK_DIR}/out/build_info.h)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${repo} ${WORK_DIR}/out)
execute_process(COMMAND ${GIT_EXECUTABLE} init -q -b trunk ${repo} OUTPUT_QUIET ERROR_QUIET)
file(WRITE ${repo}/a.txt "one\n")
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${repo} add a.txt)
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${repo} -c user.name=t -c user.email=t@t commit -q -m one)
head(first)

generate(text1)
expect_has("${text1}" "PLYRA_BUILD_GIT_HASH \"${first}\"")
expect_has("${text1}" "PLYRA_BUILD_GIT_BRANCH \"trunk\"")
if(NOT text1 MATCHES "PLYRA_BUILD_TIME \"[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\"")
  message(FATAL_ERROR "build time form:\n${text1}")
endif()

# Nothing changed: the header keeps its text, build time included.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.2)
generate(text2)
if(NOT text1 STREQUAL text2)
  message(FATAL_ERROR "an unchanged tree rewrote the header")
endif()

# A new commit is named at the next build.
file(WRITE ${repo}/a.txt "two\n")
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${repo} -c user.name=t -c user.email=t@t commit -q -am two)
head(second)
if(first STREQUAL second)
  message(FATAL_ERROR "test setup: commits share a revision")
endif()
generate(text3)
expect_has("${text3}" "PLYRA_BUILD_GIT_HASH \"${second}\"")

# A modified tree is dirty; another edit is another state.
file(WRITE ${repo}/a.txt "three\n")
generate(text4)
expect_has("${text4}" "PLYRA_BUILD_GIT_HASH \"${second}-dirty\"")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.2)
file(WRITE ${repo}/a.txt "four\n")
generate(text5)
if(text4 STREQUAL text5)
  message(FATAL_ERROR "another edit kept the old build time")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
