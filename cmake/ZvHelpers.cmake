# Adds every direct subfolder of DIR that has a CMakeLists.txt, in name order.
function(zv_add_subdirs dir)
  file(GLOB _children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT _children)
  foreach(_c ${_children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${_c}/CMakeLists.txt)
      add_subdirectory(${dir}/${_c})
    endif()
  endforeach()
endfunction()

# zv_add_gtest(NAME SOURCES ... LIBS ... LABELS ... [CONCURRENCY] [TIMEOUT s])
# One GoogleTest binary registered as one CTest test. CONCURRENCY marks it for the ThreadSanitizer tree
# (label "concurrency", aggregated by the target concurrency_tests).
function(zv_add_gtest name)
  cmake_parse_arguments(T "CONCURRENCY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set(_labels ${T_LABELS})
  if(NOT _labels)
    set(_labels unit)
  endif()
  if(T_CONCURRENCY)
    list(APPEND _labels concurrency)
    add_dependencies(concurrency_tests ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${T_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# zv_component(NAME SOURCES ...): a static, PIC, hidden-visibility part of libZvCamApi.
# Link its own dependencies with target_link_libraries(NAME PUBLIC|PRIVATE ...).
function(zv_component name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC Threads::Threads)
  # Any component may log: spdlog's and fmt's compiled parts come with each.
  if(NOT name STREQUAL "zv_logging")
    target_link_libraries(${name} PUBLIC zv_logging)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZV_COMPONENTS ${name})
endfunction()

# zv_add_fuzzer(NAME SOURCES ... LIBS ... [CORPUS dir] [SECONDS n]): a libFuzzer harness (clang fuzz tree only),
# registered as a short CTest run with the label "fuzz" and aggregated by the target "fuzzers".
function(zv_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  set(_seed "")
  if(F_CORPUS)
    set(_seed ${F_CORPUS})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            sh -c "mkdir -p '${_work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=10 '${_work}' ${_seed}")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# zv_add_net_gtest(NAME SOURCES ... LIBS ... [CAMERAS n] [ADAPTERS 1|2] [SIM_ARGS ...] [ARAVIS] [SHARED_NS]
#                  [LABELS ...] [TIMEOUT s])
# A GoogleTest binary that runs inside the network test bench (scripts/netbench.sh): private namespaces, n
# simulated cameras (zvcamsim, default 1), optionally the aravis fake camera. Label "net"; the bench exits with 77
# where it cannot run (no root), which CTest reports as skipped.
function(zv_add_net_gtest name)
  cmake_parse_arguments(T "ARAVIS;SHARED_NS" "CAMERAS;ADAPTERS;TIMEOUT" "SOURCES;LIBS;SIM_ARGS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_dependencies(${name} zvcamsim)
  list(JOIN T_SIM_ARGS " " _sim_args)
  set(_options)
  foreach(_flag ARAVIS SHARED_NS)
    if(T_${_flag})
      list(APPEND _options ${_flag})
    endif()
  endforeach()
  foreach(_value CAMERAS ADAPTERS TIMEOUT)
    if(T_${_value})
      list(APPEND _options ${_value} ${T_${_value}})
    endif()
  endforeach()
  zv_add_bench_test(${name} ${name} * SIM_ARGS "${_sim_args}" LABELS ${T_LABELS} ${_options})
endfunction()

# zv_add_bench_test(NAME BINARY FILTER [CAMERAS n] [ADAPTERS n] [SIM_ARGS "..."] [ARAVIS [ARAVIS_LOST per-mille]]
#                   [SHARED_NS] [MTU bytes] [WORKDIR dir] [LABELS ...] [TIMEOUT s] [CONCURRENCY])
# One CTest entry that runs the tests of an existing GoogleTest binary matching FILTER inside its own network test
# bench (see zv_add_net_gtest). CONCURRENCY also runs the group in the ThreadSanitizer tree. The test gets
# ZV_TEST_ARAVIS_LOST with the aravis camera's loss ratio.
function(zv_add_bench_test name binary filter)
  cmake_parse_arguments(B "ARAVIS;SHARED_NS;CONCURRENCY" "CAMERAS;ADAPTERS;SIM_ARGS;ARAVIS_LOST;MTU;WORKDIR;TIMEOUT" "LABELS"
    ${ARGN})
  if(NOT B_CAMERAS)
    set(B_CAMERAS 1)
  endif()
  if(NOT B_ADAPTERS)
    set(B_ADAPTERS 1)
  endif()
  if(NOT B_ARAVIS_LOST)
    set(B_ARAVIS_LOST 0)
  endif()
  if(NOT B_WORKDIR)
    set(B_WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT B_TIMEOUT)
    set(B_TIMEOUT 120)
  endif()
  set(_cmd ${PROJECT_SOURCE_DIR}/scripts/netbench.sh --cameras ${B_CAMERAS} --adapters ${B_ADAPTERS}
      --sim $<TARGET_FILE:zvcamsim>)
  if(B_ARAVIS)
    list(APPEND _cmd --aravis --aravis-lost ${B_ARAVIS_LOST})
  endif()
  if(B_SHARED_NS)
    list(APPEND _cmd --shared-ns)
  endif()
  if(B_MTU)
    list(APPEND _cmd --mtu ${B_MTU})
  endif()
  add_test(NAME ${name} COMMAND ${_cmd} --sim-args "${B_SIM_ARGS}" -- $<TARGET_FILE:${binary}>
    --gtest_filter=${filter})
  set(_labels net ${B_LABELS})
  if(B_CONCURRENCY)
    list(APPEND _labels concurrency)
    add_dependencies(concurrency_tests ${binary})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${B_TIMEOUT} SKIP_RETURN_CODE 77
    WORKING_DIRECTORY ${B_WORKDIR}
    ENVIRONMENT "ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZV_BINARY_DIR=${PROJECT_BINARY_DIR};ZV_TEST_ARAVIS_LOST=${B_ARAVIS_LOST}")
endfunction()

# zv_add_usb_gtest(NAME SOURCES ... LIBS ... [SIM_ARGS ...] [LABELS ...] [TIMEOUT s] [CONCURRENCY])
# A GoogleTest binary run beside emulated USB3 cameras (Apps/zvusbsim: umockdev below the real libusb). SIM_ARGS go
# to zvusbsim (default: one camera on bus 1, port 4). Label "usb". The runner adds verify_asan_link_order=0 to
# ASAN_OPTIONS, so the test also runs in the sanitizer trees with umockdev's preload library in front.
function(zv_add_usb_gtest name)
  cmake_parse_arguments(T "CONCURRENCY" "TIMEOUT" "SOURCES;LIBS;SIM_ARGS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_dependencies(${name} zvusbsim)
  add_test(NAME ${name} COMMAND $<TARGET_FILE:zvusbsim> ${T_SIM_ARGS} -- $<TARGET_FILE:${name}>)
  set(_labels usb ${T_LABELS})
  if(T_CONCURRENCY)
    list(APPEND _labels concurrency)
    add_dependencies(concurrency_tests ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${T_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
