# Run as `cmake -DSOURCE_DIR=<src> -DSTAMP=<file> -P CheckLayers.cmake`: fails
# when a file includes what its layer may not use. Includes point one way
# (engine <- update client, desktop <- windows and dialogs; the console
# watcher needs the engine alone), the engine sees no Qt Gui or Widgets, and
# the system's own headers are included only by per-system files. Both
# spellings of an include are read: "folder/file.h" and <folder/file.h> are
# the same file to the compiler, since every layer's include folder is src/.
# What each folder may include of ours, as the first part of the path.
set(allowed_engine engine config)
set(allowed_updateclient engine config updateclient)
set(allowed_desktop engine config desktop)
set(allowed_headless engine config headless)
set(allowed_app engine config updateclient desktop app watch dialogs update)
set(allowed_watch ${allowed_app})
set(allowed_dialogs ${allowed_app})
set(allowed_update ${allowed_app})

# The folders of ours: an include whose path starts with one of them is one
# of our headers, whichever spelling it has.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(our_folders "")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${SOURCE_DIR}/${entry})
        list(APPEND our_folders "${entry}")
    endif()
endforeach()

# The system's own headers, POSIX's and Windows': they belong in the files of
# one system, where the other system's build never reads them. Compared in
# lower case, as Windows' file names are.
set(system_header_folders "sys" "arpa" "netinet" "linux")
set(system_headers "unistd.h" "fcntl.h" "poll.h" "netdb.h" "pthread.h" "signal.h" "termios.h" "dirent.h"
    "pwd.h" "grp.h" "dlfcn.h" "syslog.h" "spawn.h" "windows.h" "winsock2.h" "ws2tcpip.h" "mswsock.h"
    "iphlpapi.h" "io.h" "conio.h" "direct.h" "process.h" "sddl.h" "shellapi.h" "shlobj.h" "winbase.h"
    "winnt.h" "wincon.h" "processthreadsapi.h" "fileapi.h" "aclapi.h" "lmcons.h")

set(faults "")

# Whether the file is one system's: *_posix.cpp, *_win.cpp, or the POSIX half
# of a pair whose Windows half is <name>_win.cpp. Where <name>_posix.cpp is
# there too, <name>.cpp is what both systems share.
function(is_per_system_file file result)
    set(${result} FALSE PARENT_SCOPE)
    if(file MATCHES "_(posix|win)\\.cpp$")
        set(${result} TRUE PARENT_SCOPE)
    elseif(file MATCHES "^(.*)\\.cpp$")
        if(EXISTS ${SOURCE_DIR}/${CMAKE_MATCH_1}_win.cpp AND NOT EXISTS ${SOURCE_DIR}/${CMAKE_MATCH_1}_posix.cpp)
            set(${result} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(file IN LISTS files)
    string(REGEX MATCH "^[^/]+" layer "${file}")
    # main.cpp is the one file that sees every layer; the system's headers
    # are checked in it all the same.
    set(checks_layer TRUE)
    if(NOT DEFINED allowed_${layer})
        set(checks_layer FALSE)
    endif()
    is_per_system_file("${file}" per_system)
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
        if(line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
            set(header "${CMAKE_MATCH_1}")
        else()
            continue()
        endif()
        string(TOLOWER "${header}" lower_header)
        string(REGEX MATCH "^[^/]+/" folder "${header}")
        string(REGEX REPLACE "/$" "" folder "${folder}")
        string(REGEX MATCH "^[^/]+/" lower_folder "${lower_header}")
        string(REGEX REPLACE "/$" "" lower_folder "${lower_folder}")
        list(FIND our_folders "${folder}" ours)
        list(FIND system_headers "${lower_header}" system_header)
        list(FIND system_header_folders "${lower_folder}" system_folder)
        if(system_header GREATER_EQUAL 0 OR system_folder GREATER_EQUAL 0)
            if(NOT per_system)
                list(APPEND faults "${file}: <${header}> is a system header and belongs in a per-system file (*_posix.cpp, *_win.cpp)")
            endif()
        elseif(checks_layer AND ours GREATER_EQUAL 0)
            list(FIND allowed_${layer} "${folder}" found)
            if(found LESS 0)
                list(APPEND faults "${file}: the ${layer} layer may not include ${folder}/ (${line})")
            endif()
        elseif(checks_layer AND line MATCHES "\"")
            if(folder)
                # A quoted path into no folder of ours.
                list(APPEND faults "${file}: the ${layer} layer may not include ${folder}/ (${line})")
            endif()
        elseif(checks_layer AND (layer STREQUAL "engine" OR layer STREQUAL "headless" OR layer STREQUAL "updateclient"))
            if(header MATCHES "^Qt(Gui|Widgets)/")
                list(APPEND faults "${file}: the ${layer} layer may not include ${header}")
            endif()
        endif()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
file(TOUCH ${STAMP})
