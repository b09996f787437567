# A unit on another machine: the real programs against the simulated unit
# across Debian's ser2net and socat on loopback, each started with its own
# configuration and stopped by the test; the window case needs the X display.
add_library(kvt3_remote_chain STATIC
    proc_sockets.h proc_sockets.cpp
    ser2net_process.h ser2net_process.cpp
    socat_process.h socat_process.cpp)
target_include_directories(kvt3_remote_chain PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kvt3_remote_chain PUBLIC Qt6::Core Qt6::Test PRIVATE kvt3_sim_process kvt3_unitlink)

kvt3_add_test(tst_remote_unit
              LIBS kvt3_remote_chain kvt3_x11_session kvt3_sim_process kvt3_device_internals Qt6::Core
              LABELS "remote;cli;x11"
              TIMEOUT 300
              KEEP_ENVIRONMENT)
set_tests_properties(tst_remote_unit PROPERTIES RUN_SERIAL TRUE)
add_dependencies(tst_remote_unit KVT3_Demo kvt3ctl kvt3-unit-sim)
