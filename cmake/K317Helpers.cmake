# Shared helpers for the project's targets.

# k317_glob_library(NAME DIR [LINK libs...])
# A static library of every .cpp/.c below DIR, so that new files join without editing CMake.
# With no sources yet it is an interface library, so dependants link it all the same.
function(k317_glob_library name dir)
    cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    if(srcs)
        add_library(${name} STATIC ${srcs})
        target_link_libraries(${name} PUBLIC ${ARG_LINK})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_LINK})
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    endif()
endfunction()

find_package(GTest REQUIRED)
include(GoogleTest)

# k317_add_gtest(NAME [SERIAL] SOURCES files... LINK libs... LABELS labels...)
# One GoogleTest executable; every test case becomes a ctest test carrying LABELS. SERIAL runs
# its tests alone, for tests that measure real-time pacing and need the machine to themselves.
function(k317_add_gtest name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LINK;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
    # gtest_discover_tests splits a list-valued property into separate words, so the labels are
    # set by a script that ctest runs after it has defined the discovered tests.
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_script}
         "foreach(test IN LISTS ${name}_TESTS)\n"
         "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\"\n"
         "                         RUN_SERIAL ${ARG_SERIAL})\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

# k317_add_qemu_test(NAME TARGET CPU cpu-model [ARGS args...] LABELS labels...)
# Runs a test executable under user-mode emulation of another processor, where qemu is present.
find_program(K317_QEMU qemu-x86_64)
function(k317_add_qemu_test name)
    cmake_parse_arguments(ARG "" "TARGET;CPU" "ARGS;LABELS" ${ARGN})
    if(K317_QEMU AND K317_SANITIZER STREQUAL "")
        add_test(NAME ${name} COMMAND ${K317_QEMU} -cpu ${ARG_CPU} $<TARGET_FILE:${ARG_TARGET}>
                 ${ARG_ARGS})
        set_tests_properties(${name} PROPERTIES LABELS "qemu;${ARG_LABELS}" TIMEOUT 900)
    endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/K317FpgaImage.cmake) # k317_embed_fpga_image
