# kvt3_add_test(NAME [SOURCES file...] [LIBS lib...] [LABELS label...]
#               [TIMEOUT seconds] [KEEP_ENVIRONMENT])
#
# One Qt Test program, NAME.cpp unless SOURCES are given, built into
# build/tests and run by ctest. The in-process window tests run on Qt's
# offscreen platform; KEEP_ENVIRONMENT leaves the environment as ./test set it
# up (its X display, its XDG folders), for tests of the real binaries.
function(kvt3_add_test name)
    cmake_parse_arguments(ARG "KEEP_ENVIRONMENT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    qt_add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
    if(NOT ARG_KEEP_ENVIRONMENT)
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
    endif()
endfunction()
