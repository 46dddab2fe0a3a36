# vantrell_library(NAME DEPS...): one static library made of every .cpp in the calling
# directory (a new file needs no CMake edit), linking DEPS publicly.
function(vantrell_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
  # The product's libraries are compiled file by file even in a unity build: a program links the
  # objects it needs from them, and a batch would bring its neighbours' code and libraries along.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  if(VANTRELL_FUZZ)
    # Coverage for the fuzzer, in the product's code only (not in the tests or the emulator).
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
