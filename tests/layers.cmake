# The layers as the build enforces them: a file of a front end that includes
# one of device/'s own headers does not compile. Each probe is compiled on
# demand as a file of the front end it stands for, and must fail on exactly
# that include (the public one before it is found).
set(KVT3_LAYER_PROBE_main_window kvt3_main_window)
set(KVT3_LAYER_PROBE_cli kvt3_device)
foreach(front IN ITEMS main_window cli)
    add_library(kvt3_layer_probe_${front} OBJECT EXCLUDE_FROM_ALL
                ${CMAKE_CURRENT_SOURCE_DIR}/layer_probe.cpp)
    target_include_directories(kvt3_layer_probe_${front} PRIVATE ${PROJECT_SOURCE_DIR}/${front})
    target_link_libraries(kvt3_layer_probe_${front} PRIVATE ${KVT3_LAYER_PROBE_${front}})
    add_test(NAME tst_layers_${front}
             COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}
                     --target kvt3_layer_probe_${front})
    set_tests_properties(tst_layers_${front} PROPERTIES
        PASS_REGULAR_EXPRESSION "commands\\.h: No such file or directory"
        FAIL_REGULAR_EXPRESSION "kvt3_unit\\.h: No such file or directory"
        RESOURCE_LOCK kvt3_build_tree
        TIMEOUT 300)
endforeach()
