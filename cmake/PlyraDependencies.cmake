# Every external dependency is found once, here, and used by target name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(ZLIB REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET polyclipping)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
find_package(assimp 5.2 REQUIRED CONFIG)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
# Dear ImGui's headers alone, for the value types (ImVec2) that core code
# passes around; core links no ImGui code, and the sanitizer runs need them
# too.
find_path(PLYRA_IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
add_library(plyra_imgui_headers INTERFACE)
target_include_directories(plyra_imgui_headers SYSTEM INTERFACE ${PLYRA_IMGUI_INCLUDE_DIR})
if(PLYRA_BUILD_TESTS)
  find_package(GTest 1.12 REQUIRED CONFIG)
endif()
if(NOT PLYRA_SANITIZE)
  # The GUI libraries: the thread-sanitizer pass links the editor, which
  # needs them; the address-sanitizer pass does not.
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  find_package(glfw3 3.3 REQUIRED CONFIG)
endif()
if(NOT PLYRA_SANITIZE AND NOT PLYRA_TSAN)
  find_package(benchmark 1.7 REQUIRED CONFIG)
endif()
