# The benchmark's own arithmetic on fixed data (bench/tests); the benchmark
# itself is bench/run and not part of the suite.
add_test(NAME bench_statistics
    COMMAND python3 -m unittest discover -s tests -t .
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/bench)
set_tests_properties(bench_statistics PROPERTIES
    TIMEOUT 60
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1"
    LABELS bench)
