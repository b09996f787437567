# The real program against the simulated unit, on the suite's X display.
kvt3_add_test(tst_end_to_end LIBS kvt3_x11_session kvt3_sim_process Qt6::Core LABELS x11
              TIMEOUT 120 KEEP_ENVIRONMENT)
set_tests_properties(tst_end_to_end PROPERTIES RUN_SERIAL TRUE)
add_dependencies(tst_end_to_end KVT3_Demo kvt3-unit-sim)
