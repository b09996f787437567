# Hostile units, unplugs, a port held by another process and many copies
# started at once. All short; the long runs (fuzzing, soak) are scripts of
# their own: fuzz/run.sh and bench/soak/run.sh.

# The window against the real simulated unit in each of its fault modes.
kvt3_add_test(tst_fault_modes LIBS kvt3_main_window kvt3_test_support kvt3_sim_process
              LABELS reliability TIMEOUT 300)
add_dependencies(tst_fault_modes kvt3-unit-sim)

kvt3_add_test(tst_port_held LIBS kvt3_main_window kvt3_test_support Qt6::SerialPort
              LABELS reliability)

# Twenty copies of the real binary at once, on the suite's X display.
kvt3_add_test(tst_single_copy_stress LIBS kvt3_x11_session Qt6::Core
              LABELS "x11;reliability" TIMEOUT 300 KEEP_ENVIRONMENT)
set_tests_properties(tst_single_copy_stress PROPERTIES RUN_SERIAL TRUE)
add_dependencies(tst_single_copy_stress KVT3_Demo)

# Why a port will not open, in the status line's tooltip; the permission cases
# run the window as nobody through setpriv.
kvt3_add_test(tst_port_reason LIBS kvt3_main_window kvt3_test_support LABELS reliability)

# The window against the simulated unit on a paced line, at both speeds and
# behind a USB adapter's latency. Alone: a 16 ms hold leaves the 50 ms
# timeouts only some 30 ms for both processes' wake-ups.
kvt3_add_test(tst_wire LIBS kvt3_main_window kvt3_test_support kvt3_sim_process
              LABELS reliability TIMEOUT 300)
set_tests_properties(tst_wire PROPERTIES RUN_SERIAL TRUE)
add_dependencies(tst_wire kvt3-unit-sim)
