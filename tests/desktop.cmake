# The program on a Linux desktop: accessibility, scaled displays, the package.

kvt3_add_test(tst_accessibility LIBS kvt3_main_window kvt3_test_support LABELS desktop)
kvt3_add_test(tst_button_keys LIBS kvt3_main_window kvt3_test_support LABELS desktop)
kvt3_add_test(tst_status_reason LIBS kvt3_main_window LABELS desktop)

# One binary, run at each scale the window must stand.
kvt3_add_test(tst_high_dpi LIBS kvt3_main_window kvt3_test_support LABELS desktop)
get_test_property(tst_high_dpi ENVIRONMENT kvt3_high_dpi_environment)
set_tests_properties(tst_high_dpi PROPERTIES
    ENVIRONMENT "${kvt3_high_dpi_environment};QT_SCALE_FACTOR=1")
foreach(scale 1.5 2)
    add_test(NAME tst_high_dpi_x${scale} COMMAND tst_high_dpi)
    set_tests_properties(tst_high_dpi_x${scale} PROPERTIES
        TIMEOUT 120
        ENVIRONMENT "${kvt3_high_dpi_environment};QT_SCALE_FACTOR=${scale}"
        LABELS desktop)
endforeach()

# Builds the .deb from this build tree with CPack, so everything it installs
# must have been built first.
kvt3_add_test(tst_package LIBS Qt6::Core LABELS package TIMEOUT 400 KEEP_ENVIRONMENT)
target_compile_definitions(tst_package PRIVATE KVT3_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(tst_package KVT3_Demo kvt3ctl kvt3-plot kvt3-unit-sim kvt3_docs)

# The real program as a screen reader sees it: pyatspi over a private D-Bus
# session with its own accessibility bus, against the simulated unit. Debian's
# python3, which has pyatspi. Alone: it gives the window the input focus.
add_test(NAME tst_atspi
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tst_atspi.py
            --program $<TARGET_FILE:KVT3_Demo> --unit $<TARGET_FILE:kvt3-unit-sim>)
set_tests_properties(tst_atspi PROPERTIES
    TIMEOUT 240 LABELS "desktop;x11" RUN_SERIAL TRUE
    ENVIRONMENT "QT_LOGGING_RULES=qt.qpa.*=false")
