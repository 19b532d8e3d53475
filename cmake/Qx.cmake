# Build helpers: the generated guest-function declarations and the program
# images, each with its own function table.

set(QX_GEN_SCRIPT ${CMAKE_SOURCE_DIR}/tools/gen_guest.py)
set(QX_FUNCTIONS ${CMAKE_SOURCE_DIR}/config/GKVEQ9/functions.txt)
set(QX_SYMBOLS ${CMAKE_SOURCE_DIR}/config/GKVEQ9/symbols.txt)
set(QX_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(QX_GUEST_LIBRARIES "" CACHE INTERNAL "guest code libraries")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# guest/functions.h: a declaration and a table index for every guest function.
function(qx_guest_declarations)
  set(header ${QX_GENERATED}/guest/functions.h)
  add_custom_command(OUTPUT ${header}
    COMMAND Python3::Interpreter ${QX_GEN_SCRIPT} decls ${QX_FUNCTIONS} ${QX_SYMBOLS} ${header}
    DEPENDS ${QX_GEN_SCRIPT} ${QX_FUNCTIONS} ${QX_SYMBOLS}
    COMMENT "Generating guest-function declarations")
  add_custom_target(qx_guest_decls_gen DEPENDS ${header})
  add_library(qx_guest_decls INTERFACE)
  target_include_directories(qx_guest_decls INTERFACE ${QX_GENERATED} ${CMAKE_SOURCE_DIR})
  add_dependencies(qx_guest_decls qx_guest_decls_gen)
endfunction()

# A library of recompiled guest code (one per guest subsystem).
function(qx_guest_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC qx_guest_common)
  set(QX_GUEST_LIBRARIES ${QX_GUEST_LIBRARIES} ${name} CACHE INTERNAL "guest code libraries")
endfunction()

# Links the given libraries into an executable together with a function table
# made for exactly the guest functions their sources define; every other guest
# function gets a stand-in that runs the guest's own code or stops with its
# address.
function(qx_guest_image target)
  set(dir ${CMAKE_BINARY_DIR}/images/${target})
  set(sources "")
  # The runtime is always linked, and it defines guest functions (its hooks).
  set(scanned ${target} ${ARGN} qx_runtime)
  list(REMOVE_DUPLICATES scanned)
  foreach(lib ${scanned})
    get_target_property(libSources ${lib} SOURCES)
    get_target_property(libDir ${lib} SOURCE_DIR)
    foreach(src ${libSources})
      if(src MATCHES "\\.(cpp|cc)$")
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${libDir} OUTPUT_VARIABLE abs)
        list(APPEND sources ${abs})
      endif()
    endforeach()
  endforeach()
  list(JOIN sources "\n" sourceText)
  file(CONFIGURE OUTPUT ${dir}/sources.txt CONTENT "${sourceText}\n")
  set(outputs ${dir}/table.cpp ${dir}/unbuilt_0.cpp ${dir}/unbuilt_1.cpp ${dir}/unbuilt_2.cpp ${dir}/unbuilt_3.cpp)
  add_custom_command(OUTPUT ${outputs} ${dir}/unbuilt.txt
    COMMAND Python3::Interpreter ${QX_GEN_SCRIPT} image ${QX_FUNCTIONS} ${QX_SYMBOLS} ${dir}/sources.txt ${dir}
    DEPENDS ${QX_GEN_SCRIPT} ${QX_FUNCTIONS} ${QX_SYMBOLS} ${dir}/sources.txt ${sources}
    COMMENT "Generating the function table of ${target}")
  target_sources(${target} PRIVATE ${outputs})
  set_source_files_properties(${outputs} PROPERTIES COMPILE_OPTIONS "-O1;-g0")
  target_link_libraries(${target} PRIVATE ${ARGN} qx_guest_decls qx_runtime)
endfunction()

# A GoogleTest executable registered with ctest.
function(qx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;GUEST;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  qx_guest_image(${name} ${ARG_GUEST})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${name} ${ARG_PROPERTIES})
endfunction()

function(qx_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;GUEST" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  qx_guest_image(${name} ${ARG_GUEST})
endfunction()

include(GoogleTest)
