# The Windows build: what it needs besides the sources of src/.
enable_language(RC)

# Windows 7 and later: the calls the platform layer makes (GetTickCount64 among them).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# GoogleTest for mingw, built here from Debian's sources (package googletest), since Debian
# ships it built for Linux only.
function(tidelnk_windows_googletest)
  set(gtest_sources /usr/src/googletest)
  if(NOT EXISTS ${gtest_sources}/CMakeLists.txt)
    return()
  endif()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  # GoogleTest is not held to the project's warnings.
  add_subdirectory(${gtest_sources} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(target gtest gmock gtest_main)
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
  set(GTest_FOUND TRUE PARENT_SCOPE)
endfunction()

# The test programs run under Wine, in a Wine prefix of this build folder's own with a
# persistent wineserver (tests/win32/wine_run says how).
set(TIDELNK_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine CACHE PATH "The Wine prefix of the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/win32/wine_run ${TIDELNK_WINE_PREFIX})
# tidelnk-sim is a Linux program: the end-to-end tests take it from a Linux build.
set(TIDELNK_SIM "" CACHE FILEPATH "tidelnk-sim of a Linux build, for the end-to-end tests under Wine")

# CLI11 and nlohmann-json are header-only, from Debian's packages for Linux: the tool takes
# their headers alone, from a folder of their own, since /usr/include as a whole is Linux's.
function(tidelnk_windows_header_packages)
  set(headers ${PROJECT_BINARY_DIR}/header-packages)
  file(MAKE_DIRECTORY ${headers})
  foreach(folder CLI nlohmann)
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing: install the tool's packages with scripts/setup.")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${headers}/${folder} SYMBOLIC)
  endforeach()
  foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json)
    if(NOT TARGET ${target})
      add_library(${target} INTERFACE IMPORTED GLOBAL)
      set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${headers})
    endif()
  endforeach()
endfunction()
