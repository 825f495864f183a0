# Layer, test, benchmark and fuzz helpers.
set(KX_LAYERS "")
set(KX_GUI_LAYERS "")

# kx_layer(name folder [GUI] [DEPS lower layers] [LIBS outside libraries])
# GUI: a Qt layer; its sources and its tests run moc, its tests run on the
# offscreen platform, and benchmarks and fuzz targets never link it.
function(kx_layer name dir)
  cmake_parse_arguments(L "GUI" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_library(kx_${name} OBJECT ${srcs})
  target_include_directories(kx_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  foreach(d ${L_DEPS})
    if(TARGET kx_${d})
      target_link_libraries(kx_${name} PUBLIC kx_${d})
    endif()
  endforeach()
  if(L_LIBS)
    target_link_libraries(kx_${name} PUBLIC ${L_LIBS})
  endif()
  if(L_GUI)
    set_target_properties(kx_${name} PROPERTIES AUTOMOC ON)
    set(KX_GUI_LAYERS ${KX_GUI_LAYERS} ${name} PARENT_SCOPE)
  endif()
  set(KX_LAYERS ${KX_LAYERS} ${name} PARENT_SCOPE)
  set(KX_LAYER_DEPS_${name} ${L_DEPS} PARENT_SCOPE)
endfunction()

# The highest layer without Qt: what benchmarks and fuzz targets link up to.
function(kx_top_plain_layer out)
  set(top "")
  foreach(l ${KX_LAYERS})
    if(NOT l IN_LIST KX_GUI_LAYERS)
      set(top ${l})
    endif()
  endforeach()
  set(${out} ${top} PARENT_SCOPE)
endfunction()

# Links every layer from the lowest up to (and including) `upto` into target.
function(kx_link_upto target upto)
  foreach(l ${KX_LAYERS})
    target_link_libraries(${target} PRIVATE kx_${l})
    if(l STREQUAL upto)
      break()
    endif()
  endforeach()
endfunction()

# tests/<layer>/ (with every folder below it) makes one GoogleTest program per
# layer. tests/data and tests/support hold fixtures; any other folder of tests
# must belong to a layer, and one that cannot be built is said out loud.
function(kx_tests)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
  foreach(d ${dirs})
    if(NOT IS_DIRECTORY ${d})
      continue()
    endif()
    get_filename_component(layer ${d} NAME)
    if(layer STREQUAL "data" OR layer STREQUAL "support")
      continue()
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${d}/*.cpp)
    if(NOT srcs)
      continue()
    endif()
    if(NOT layer IN_LIST KX_LAYERS)
      if(layer IN_LIST KX_OPTIONAL_LAYERS)
        message(WARNING "tests/${layer}: the ${layer} layer is not built here (Qt 6 missing?), so its tests are not built")
        continue()
      endif()
      message(FATAL_ERROR "tests/${layer} holds tests but there is no layer named ${layer}")
    endif()
    add_executable(${layer}_tests ${srcs})
    kx_link_upto(${layer}_tests ${layer})
    target_link_libraries(${layer}_tests PRIVATE GTest::gmock GTest::gtest_main)
    target_include_directories(${layer}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    # Test sources are long runs of small cases: under the sanitizers -O1
    # doubles their compile time and saves next to nothing when they run,
    # since the code under test keeps the tree's own optimisation.
    if(KX_SANITIZE)
      target_compile_options(${layer}_tests PRIVATE -O0)
    endif()
    target_compile_definitions(${layer}_tests PRIVATE
      KX_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data" KX_BUILD_DIR="${CMAKE_BINARY_DIR}")
    set(env "LC_ALL=C;TZ=UTC")
    if(layer IN_LIST KX_GUI_LAYERS)
      set_target_properties(${layer}_tests PROPERTIES AUTOMOC ON)
      list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    # A layer may name a program its tests run under (KX_TEST_LAUNCHER_<layer>).
    if(KX_TEST_LAUNCHER_${layer})
      set_target_properties(${layer}_tests PROPERTIES CROSSCOMPILING_EMULATOR "${KX_TEST_LAUNCHER_${layer}}")
    endif()
    gtest_discover_tests(${layer}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_LIST ${layer}_tests_TESTS PROPERTIES TIMEOUT 120)
    # The environment goes on in a script read after the discovered tests: a
    # list given in PROPERTIES above would be split into separate properties.
    set(env_script ${CMAKE_BINARY_DIR}/${layer}_tests_environment.cmake)
    file(WRITE ${env_script}
      "if(${layer}_tests_TESTS)\n  set_tests_properties(\${${layer}_tests_TESTS} PROPERTIES ENVIRONMENT \"${env}\")\nendif()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
  endforeach()
endfunction()

# The program starts on a real display server (Xvfb), shows its window and
# exits cleanly after the first paint.
function(kx_window_test program)
  find_program(XVFB_RUN xvfb-run)
  if(NOT TARGET ${program} OR NOT XVFB_RUN)
    return()
  endif()
  set(config ${CMAKE_BINARY_DIR}/window-test-config)
  add_test(NAME window.${program}_starts_and_closes
    COMMAND ${XVFB_RUN} -a $<TARGET_FILE:${program}> --self-test-exit)
  set_tests_properties(window.${program}_starts_and_closes PROPERTIES
    ENVIRONMENT "LC_ALL=C;XDG_CONFIG_HOME=${config}" TIMEOUT 120
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tests/asan.supp")
endfunction()

# bench/*.cpp make one Google Benchmark program each; ctest runs each once briefly.
function(kx_benchmarks)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: benchmarks skipped")
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  kx_top_plain_layer(top)
  foreach(s ${srcs})
    get_filename_component(n ${s} NAME_WE)
    set(upto ${top})
    set(env "LC_ALL=C")
    # Benchmarks of the windows (KX_GUI_BENCHMARKS) link the windows' layer
    # and run offscreen; the smoke run gives them a small data set.
    if(n IN_LIST KX_GUI_BENCHMARKS)
      if(NOT KX_GUI_LAYERS)
        continue()
      endif()
      list(GET KX_GUI_LAYERS -1 upto)
      set(env "LC_ALL=C;QT_QPA_PLATFORM=offscreen;KX_BENCH_SMOKE=1")
    endif()
    add_executable(bench_${n} ${s})
    kx_link_upto(bench_${n} ${upto})
    target_link_libraries(bench_${n} PRIVATE benchmark::benchmark)
    add_test(NAME bench.${n} COMMAND bench_${n} --benchmark_min_time=0.001)
    set_tests_properties(bench.${n} PROPERTIES LABELS bench ENVIRONMENT "${env}" TIMEOUT 300)
  endforeach()
endfunction()

# fuzz/*.cpp make one libFuzzer target each, run for a bounded time on fuzz/corpus/<name>.
function(kx_fuzz_targets)
  enable_testing()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  kx_top_plain_layer(top)
  foreach(s ${srcs})
    get_filename_component(n ${s} NAME_WE)
    add_executable(fuzz_${n} ${s})
    kx_link_upto(fuzz_${n} ${top})
    target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
    set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${n})
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${n})
    add_test(NAME fuzz.${n}
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
        sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:fuzz_${n}>' -max_total_time=${KX_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}' $([ -d '${corpus}' ] && echo '${corpus}')")
    set_tests_properties(fuzz.${n} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
endfunction()
