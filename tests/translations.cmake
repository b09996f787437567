# The program's own texts in the user's language.
#
# translations_complete: every text the sources mark has a finished Japanese
# translation in translations/kvt3_ja.ts, so that a new English text cannot
# slip into a Japanese window; translations_check_catches shows that the
# check fails on a file that lacks them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(kvt3_check_translations
    ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_translations.py
    --lupdate $<TARGET_FILE:Qt6::lupdate>)
foreach(option IN LISTS KVT3_LUPDATE_OPTIONS)
    list(APPEND kvt3_check_translations --option=${option})
endforeach()
add_test(NAME translations_complete
    COMMAND ${kvt3_check_translations} --ts ${KVT3_TS_FILES} -- ${KVT3_TRANSLATED_SOURCES})
add_test(NAME translations_check_catches
    COMMAND ${kvt3_check_translations} --ts ${CMAKE_CURRENT_SOURCE_DIR}/data/kvt3_xx.ts
            -- ${KVT3_TRANSLATED_SOURCES})
set_tests_properties(translations_complete translations_check_catches PROPERTIES
    TIMEOUT 120 LABELS translations)
set_tests_properties(translations_check_catches PROPERTIES
    PASS_REGULAR_EXPRESSION "kvt3_xx.ts: not translated, and not in the file yet: \\[Kvt3PortDiagnosis\\]")

# Tests that run twice: under the C locale, and as <name>_ja under
# ja_JP.UTF-8 with nothing else set, which is all Qt needs to pick the
# language (no glibc locale has to be generated for it). KVT3_TEST_LANGUAGE
# tells the test which texts it must have got (test_language.h).
set(kvt3_locale_unset LC_ALL=unset: LC_MESSAGES=unset: LANGUAGE=unset:)
function(kvt3_run_in_both_locales name)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        ${kvt3_locale_unset} LANG=set:C.UTF-8 KVT3_TEST_LANGUAGE=set:en)
    add_test(NAME ${name}_ja COMMAND ${name})
    get_test_property(${name} TIMEOUT timeout)
    get_test_property(${name} ENVIRONMENT environment)
    get_test_property(${name} LABELS labels)
    set_tests_properties(${name}_ja PROPERTIES
        TIMEOUT ${timeout} LABELS "${labels};translations")
    if(environment)
        set_tests_properties(${name}_ja PROPERTIES ENVIRONMENT "${environment}")
    endif()
    set_property(TEST ${name}_ja PROPERTY ENVIRONMENT_MODIFICATION
        ${kvt3_locale_unset} LANG=set:ja_JP.UTF-8 KVT3_TEST_LANGUAGE=set:ja)
endfunction()

kvt3_add_test(tst_translation LIBS kvt3_main_window kvt3_translations kvt3_test_support
              LABELS translations)
kvt3_run_in_both_locales(tst_port_reason)
kvt3_run_in_both_locales(tst_port_list)

# kvt3ctl's messages and help under both locales, its data the same.
kvt3_add_test(tst_kvt3ctl_language LIBS kvt3_sim_process kvt3_ctl_support Qt6::Core LABELS "cli;translations"
              TIMEOUT 180)
target_compile_definitions(tst_kvt3ctl_language PRIVATE KVT3CTL_PATH="$<TARGET_FILE:kvt3ctl>")
add_dependencies(tst_kvt3ctl_language kvt3ctl kvt3-unit-sim)

# kvt3-plot's help, messages and window texts under both locales, its CSV
# export the same.
kvt3_add_test(tst_plot_language LIBS kvt3_plot kvt3_translations LABELS "plot;translations")
target_compile_definitions(tst_plot_language PRIVATE KVT3_PLOT_PATH="$<TARGET_FILE:kvt3-plot>")
add_dependencies(tst_plot_language kvt3-plot)
