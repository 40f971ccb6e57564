# What the Windows packages hold, and how they are made: an NSIS installer
# and a portable ZIP, both with the program at the top of its folder and
# next to it only what it needs at run time. Included from the top-level
# CMakeLists.txt, before CPack, when building for Windows.

# The console twin of the program, for the console watcher and scripts.
# `make windows` builds what the packages hold, and no test.
add_custom_target(vardelune_packaged)
add_dependencies(vardelune_packaged vardelune)
if(TARGET vardelune-cli)
    install(TARGETS vardelune-cli RUNTIME DESTINATION .)
    add_dependencies(vardelune_packaged vardelune-cli)
endif()

# The Qt libraries the program links, and the plugins Qt loads for it: the
# platform plugin (without it no window opens) and the Windows style Qt
# picks. The window's icon is PNG, which Qt Gui reads itself. Qt looks for
# plugins in folders named after their kind next to the program when no Qt
# prefix is found around its DLLs, which is the case in the packages.
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network
        RUNTIME DESTINATION . LIBRARY DESTINATION .)
foreach(plugin_and_folder IN ITEMS QWindowsIntegrationPlugin:platforms QWindowsVistaStylePlugin:styles)
    string(REPLACE ":" ";" plugin_and_folder "${plugin_and_folder}")
    list(GET plugin_and_folder 0 plugin)
    list(GET plugin_and_folder 1 folder)
    if(NOT TARGET Qt6::${plugin})
        message(FATAL_ERROR "Qt for Windows has no ${plugin}: it is needed in the packages")
    endif()
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${plugin} LIBRARY DESTINATION ${folder} RUNTIME DESTINATION ${folder})
endforeach()

# The C++ runtime of MinGW-w64, where the compiler itself finds it.
set(VARDELUNE_MINGW_RUNTIME)
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    list(APPEND VARDELUNE_MINGW_RUNTIME ${dll_path})
endforeach()
install(FILES ${VARDELUNE_MINGW_RUNTIME} DESTINATION .)

# Qt's own German texts (message boxes, the file dialog), which the program
# loads from the translations folder of Qt's prefix: next to the program in
# the packages. Qt for Windows is built without its translations; the host's
# are of the same Qt version.
find_file(VARDELUNE_QTBASE_DE_QM qtbase_de.qm
          PATHS ${QT_HOST_PATH}/share/qt6/translations /usr/share/qt6/translations
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VARDELUNE_QTBASE_DE_QM)
    message(FATAL_ERROR "qtbase_de.qm not found: install qt6-translations-l10n (scripts/install-deps.sh windows)")
endif()
install(FILES ${VARDELUNE_QTBASE_DE_QM} DESTINATION translations)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vardelune")
set(CPACK_PACKAGE_FILE_NAME "vardelune-${PROJECT_VERSION}-win64")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/packaging/copyright")
# CPack's NSIS installer is 32-bit unless told otherwise, and a 32-bit
# installer puts a 64-bit program under "Program Files (x86)".
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Vardelune")
set(CPACK_NSIS_DISPLAY_NAME "Vardelune ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALLED_ICON_NAME "vardelune.exe")
# The installer and the uninstaller show the program's icon, which the build
# draws (src/CMakeLists.txt) before anything is packed.
if(TARGET vardelune_icon)
    set(CPACK_NSIS_MUI_ICON "${CMAKE_BINARY_DIR}/src/icons/vardelune.ico")
    set(CPACK_NSIS_MUI_UNIICON "${CMAKE_BINARY_DIR}/src/icons/vardelune.ico")
endif()
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_PACKAGE_EXECUTABLES vardelune Vardelune)
set(CPACK_NSIS_MODIFY_PATH OFF)
# A new version is installed over the old one, in the same folder. (CPack's
# "uninstall first" asks, and stops the installation for good when the old
# folder was removed by hand: a silent installation would hang on the
# question.)
set(CPACK_NSIS_URL_INFO_ABOUT "https://${VARDELUNE_UPDATE_HOST}/")
set(CPACK_NSIS_CONTACT "${CPACK_PACKAGE_CONTACT}")

# Before each package is made: strip what it holds and check that every DLL
# the program and its DLLs import is in it or is part of Windows.
set(CPACK_STRIP_FILES ON)
set(VARDELUNE_PACKAGE_CHECK ${CMAKE_CURRENT_BINARY_DIR}/packaging/CheckWindowsPackage.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/CheckWindowsPackage.cmake.in ${VARDELUNE_PACKAGE_CHECK} @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${VARDELUNE_PACKAGE_CHECK})
