# Unity builds: each target's sources compiled a batch at a time as one unit,
# which saves the repeated parsing of Qt, QCoro and nlohmann::json headers
# that dominates this build. scripts/test turns it on; a working build keeps
# one unit per file, so that an edit recompiles only that file.
option(MORVALEQ_UNITY_BUILD "Compile each target's sources in batches" OFF)

# morvaleq_unity(<target> <batch size, 0 for all> [ALONE <sources...>])
# ALONE: sources whose file-local names would clash with another file's.
function(morvaleq_unity target batch)
  if(NOT MORVALEQ_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # Types of one file's anonymous namespace used by another's members are
  # expected in a shared unit.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  if(ARG_ALONE)
    set_source_files_properties(${ARG_ALONE} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
