# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TIDELNK_WERROR)
  add_compile_options(-Werror)
endif()
if(TIDELNK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # GCC's flow analysis gives false "maybe uninitialized" reports inside the standard
  # library (std::function in std::regex) under the sanitizers; the plain build keeps the
  # warning as an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
if(TIDELNK_FUZZ)
  # Coverage for libFuzzer in every target; the fuzz programs add the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
