# Writes the build information header. Run at every build (cmake -P), so the commit follows
# HEAD without a reconfigure. Inputs: SOURCE_DIR, TEMPLATE, OUTPUT, VERSION.
#
# The header is rewritten only when the commit or the version changed, or when
# SOURCE_DATE_EPOCH is set and gives another date: an unchanged tree does not recompile, and
# the build date is that of the build that first saw the current commit (or SOURCE_DATE_EPOCH,
# for reproducible builds).

set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Only the tree's own checkout counts, not a repository that happens to contain it.
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" src)
    if(top STREQUAL src)
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --verify HEAD
                      OUTPUT_VARIABLE head RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
        set(commit "${head}")
      endif()
    endif()
  endif()
endif()

# A tree without its repository (an image build's context) has the commit from the builder.
if(commit STREQUAL "" AND "$ENV{VANTRELL_GIT_COMMIT}" MATCHES "^[0-9a-f]+$")
  set(commit "$ENV{VANTRELL_GIT_COMMIT}")
endif()

# string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the environment when it is set.
string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)

set(rewrite TRUE)
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  string(REGEX MATCH "VANTRELL_GIT_COMMIT \"([0-9a-f]*)\"" _ "${old}")
  set(old_commit "${CMAKE_MATCH_1}")
  string(REGEX MATCH "VANTRELL_BUILD_DATE \"([^\"]*)\"" _ "${old}")
  set(old_date "${CMAKE_MATCH_1}")
  string(REGEX MATCH "VANTRELL_VERSION \"([^\"]*)\"" _ "${old}")
  set(old_version "${CMAKE_MATCH_1}")
  if(old_commit STREQUAL commit AND old_version STREQUAL VERSION)
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR old_date STREQUAL date)
      set(rewrite FALSE)
    endif()
  endif()
endif()

if(rewrite)
  set(VANTRELL_GIT_COMMIT "${commit}")
  set(VANTRELL_BUILD_DATE "${date}")
  set(VANTRELL_VERSION "${VERSION}")
  configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
endif()
