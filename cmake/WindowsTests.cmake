# The environment of every test of the Windows build under Wine, included at
# the end of tests/CMakeLists.txt, once every test is declared. The programs
# run through CMAKE_CROSSCOMPILING_EMULATOR (scripts/wine-run.sh, set by the
# top-level CMakeLists.txt).
#
# - WINEPATH: where Windows looks for the DLLs: Qt's and MinGW's runtime
#   folders, as Wine sees them (Z: is the Unix root). Nothing is copied.
# - Wine hands a Windows program no Unix variable whose name starts with
#   QT_, but passes WINEQT_x on as QT_x: each QT_ variable a test sets is
#   given so.
# - Qt Test writes to the debugger, not to the error output, when there is no
#   console; CTest would see nothing of a failure without
#   QT_FORCE_STDERR_LOGGING.
if(NOT WIN32)
    return()
endif()

set(vardelune_wine_dll_folders "Z:$<TARGET_FILE_DIR:Qt6::Core>")
foreach(dll IN ITEMS libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dll_folder "${dll_path}" DIRECTORY)
    file(REAL_PATH "${dll_folder}" dll_folder)
    list(APPEND vardelune_wine_dll_folders "Z:${dll_folder}")
endforeach()
list(REMOVE_DUPLICATES vardelune_wine_dll_folders)
# Windows separates the folders with semicolons, which a test's ENVIRONMENT
# would take for the end of the entry unless escaped.
list(JOIN vardelune_wine_dll_folders "\\;" vardelune_winepath)

# The update tests' nginx is Debian's Linux program: a Windows test starts it
# through scripts/nginx-under-wine.sh, under a name Windows takes for a
# program's, and it serves on loopback from the Linux side.
set(vardelune_nginx_under_wine ${CMAKE_BINARY_DIR}/test-tools/nginx-under-wine.exe)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tools)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/scripts/nginx-under-wine.sh ${vardelune_nginx_under_wine} SYMBOLIC)

get_property(vardelune_all_tests DIRECTORY PROPERTY TESTS)
foreach(test IN LISTS vardelune_all_tests)
    get_test_property(${test} ENVIRONMENT old_environment)
    set(new_environment)
    if(old_environment)
        foreach(entry IN LISTS old_environment)
            if(entry MATCHES "^QT_")
                set(entry "WINE${entry}")
            elseif(entry MATCHES "^VARDELUNE_TEST_NGINX=(.*)$")
                list(APPEND new_environment "VARDELUNE_WINE_NGINX=${CMAKE_MATCH_1}")
                set(entry "VARDELUNE_TEST_NGINX=Z:${vardelune_nginx_under_wine}")
            endif()
            list(APPEND new_environment "${entry}")
        endforeach()
    endif()
    list(APPEND new_environment "WINEPATH=${vardelune_winepath}" "WINEQT_FORCE_STDERR_LOGGING=1")
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${new_environment}")
endforeach()
