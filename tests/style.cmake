# Style of the whole tree, from the settings kept in it (.clang-format,
# .shellcheckrc, .flake8): a formatting slip fails the suite like a bug.
# scripts/check-style.sh finds the files when the test runs, so new ones are
# checked without configuring again.
foreach(tool clang-format shellcheck flake8)
    string(REPLACE "-" "_" name "style_${tool}")
    add_test(NAME ${name}
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-style.sh ${tool}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS style)
endforeach()
