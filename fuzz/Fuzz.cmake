# libFuzzer targets for the reply path (see fuzz/README.md). Off by default;
# they need clang and are built only with -DKVT3_FUZZ=ON, so the normal g++
# build is unaffected.
option(KVT3_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(NOT KVT3_FUZZ)
    return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "KVT3_FUZZ needs clang (found ${CMAKE_CXX_COMPILER_ID}); "
                    "configure with -DCMAKE_CXX_COMPILER=clang++. No fuzz targets are built.")
    return()
endif()

set(KVT3_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)

# The device sources are compiled into each target again, with coverage
# instrumentation, rather than linked from kvt3_device.
function(kvt3_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "DEVICE_SOURCES" ${ARGN})
    list(TRANSFORM ARG_DEVICE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/device/)
    add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp ${ARG_DEVICE_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/device
                                               ${CMAKE_SOURCE_DIR}/device/include)
    target_link_libraries(${name} PRIVATE Qt6::Core Qt6::SerialPort)
    target_compile_options(${name} PRIVATE ${KVT3_FUZZ_FLAGS})
    target_link_options(${name} PRIVATE ${KVT3_FUZZ_FLAGS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

kvt3_add_fuzzer(fuzz_judging DEVICE_SOURCES protocol.cpp rate_codes.cpp)
kvt3_add_fuzzer(fuzz_exchange
    DEVICE_SOURCES protocol.cpp rate_codes.cpp port_map.cpp serial_log.cpp unit_error.cpp
                   include/comm_port_driver.h comm_port_driver.cpp exchange.cpp
                   include/kvt3_line.h kvt3_line.cpp low_latency.cpp
                   port_info.cpp port_diagnosis.cpp port_diagnosis_text.cpp)

# The recording reader: its sources again, instrumented.
add_executable(fuzz_recording ${CMAKE_SOURCE_DIR}/fuzz/fuzz_recording.cpp
    ${CMAKE_SOURCE_DIR}/recording/output_format.cpp ${CMAKE_SOURCE_DIR}/recording/recording.cpp
    ${CMAKE_SOURCE_DIR}/recording/recording_reader.cpp)
target_include_directories(fuzz_recording PRIVATE ${CMAKE_SOURCE_DIR}/recording)
target_link_libraries(fuzz_recording PRIVATE Qt6::Core)
target_compile_options(fuzz_recording PRIVATE ${KVT3_FUZZ_FLAGS})
target_link_options(fuzz_recording PRIVATE ${KVT3_FUZZ_FLAGS})
set_target_properties(fuzz_recording PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
