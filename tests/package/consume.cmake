# Installs the build tree into a new temporary prefix, checks what the prefix holds, then
# configures, builds and runs tests/package/consumer against it and compares its output.
# Inputs: BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, LAUNCHER (may be empty), EXPECTED.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f bin/vantrell share/man/man1/vantrell.1
          bin/vantrell-preflight share/man/man1/vantrell-preflight.1 share/vantrell/preflight-report.schema.json
          lib/libvantrell_support.a lib/libvantrell_k8s.a lib/libvantrell_model.a
          lib/libvantrell_crd.a lib/libvantrell_common.a
          include/vantrell/pkg/apis/v1/types.h include/vantrell/crd/client.h
          include/vantrell/support/json/decode.h include/vantrell/k8s/rest.h
          include/vantrell/common/commonrbacutil.h
          lib/cmake/vantrell/vantrellConfig.cmake lib/cmake/vantrell/vantrellConfigVersion.cmake
          lib/cmake/vantrell/vantrellTargets.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Only headers go into the include tree, and no test code goes anywhere.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(f ${installed})
  if(f MATCHES "^include/" AND NOT f MATCHES "\\.h$")
    message(FATAL_ERROR "not a header in the include tree: ${f}")
  endif()
  if(f MATCHES "emulator|testutil|gtest")
    message(FATAL_ERROR "test code installed: ${f}")
  endif()
endforeach()

set(launcher "")
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${WORK_DIR}/build
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} ${launcher}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
file(READ ${EXPECTED} expected)
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "consumer output differs.\nexpected:\n${expected}\ngot:\n${run_output}")
endif()
# Each program's installed man page is a well-formed page that documents every option of the
# installed binary's usage text.
foreach(program vantrell vantrell-preflight)
  run(${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=80 man -l ${prefix}/share/man/man1/${program}.1)
  foreach(section SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT FILES)
    if(NOT run_output MATCHES "\n${section}\n")
      message(FATAL_ERROR "${program}: man page lacks the section ${section}:\n${run_output}")
    endif()
  endforeach()
  set(page "${run_output}")
  # Every option of the installed binary's usage text is documented.
  run(${prefix}/bin/${program} --help)
  string(REGEX MATCHALL "--[a-z-]+" options "${run_output}")
  list(REMOVE_DUPLICATES options)
  list(APPEND options --help --version)
  foreach(option ${options})
    string(FIND "${page}" "${option}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${program}: man page does not document ${option}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
