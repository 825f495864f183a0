# Helpers that keep the sanitizer and fuzz builds cheap on small machines.
include(CheckLinkerFlag)

# KX_LINKER: auto (lld, else mold, else the compiler's default), or a name
# given to -fuse-ld= (lld, mold, bfd, gold), or "default".
# The default ld.bfd spends about a second more per sanitizer-instrumented
# program than lld or mold, and every test, benchmark and fuzz program links
# all the layers below it.
set(KX_LINKER auto CACHE STRING "Linker: auto, default, or a -fuse-ld= name (lld, mold, bfd)")

function(kx_fast_linker)
  if(KX_LINKER STREQUAL "default")
    return()
  endif()
  if(KX_LINKER STREQUAL "auto")
    set(candidates lld mold)
  else()
    set(candidates ${KX_LINKER})
  endif()
  foreach(l ${candidates})
    string(MAKE_C_IDENTIFIER "KX_HAVE_LD_${l}_${CMAKE_CXX_COMPILER_ID}" have)
    check_linker_flag(CXX "-fuse-ld=${l}" ${have})
    if(${have})
      add_link_options(-fuse-ld=${l})
      message(STATUS "Linking with ${l}")
      return()
    endif()
  endforeach()
  if(NOT KX_LINKER STREQUAL "auto")
    message(FATAL_ERROR "KX_LINKER=${KX_LINKER}: the compiler cannot link with -fuse-ld=${KX_LINKER}")
  endif()
endfunction()

# Programs of the sanitizer and fuzz builds link at a fixed address. Every
# test runs in a process of its own, and a position-independent test program
# spends a fifth of its start applying its ~300k relocations. Shared libraries
# and the release build stay position-independent.
function(kx_fixed_address_programs)
  if(KX_SANITIZE OR KX_FUZZ)
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
  endif()
endfunction()

# ctest -j starts the costliest tests first. A tree keeps the costs of its
# last run; a fresh tree knows none and would start the window test and the
# benchmark smoke runs (declared last, each seconds long) at the very end,
# leaving the other cores idle while they finish.
function(kx_test_costs)
  get_property(tests DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY TESTS)
  foreach(t ${tests})
    if(t MATCHES "^window\\.")
      set_tests_properties(${t} PROPERTIES COST 60)
    elseif(t MATCHES "^bench\\.")
      set_tests_properties(${t} PROPERTIES COST 20)
    endif()
  endforeach()
endfunction()
