# Run as `cmake -DSOURCE_DIR=<src> -DSTAMP=<file> -P CheckLayers.cmake`: fails
# when a file includes what its layer may not use. Includes point one way
# (engine <- desktop <- windows and dialogs; the console watcher needs the
# engine alone), the engine sees no Qt Gui or Widgets, and the system's socket
# headers are included only by the per-system files of the socket seam.

# What each folder may include of ours, as the first part of the path.
set(allowed_engine engine config)
set(allowed_desktop engine config desktop)
set(allowed_headless engine config headless)
set(allowed_app engine config desktop app watch dialogs update)
set(allowed_watch ${allowed_app})
set(allowed_dialogs ${allowed_app})
set(allowed_update ${allowed_app})

set(socket_headers "sys/socket.h" "netinet/in.h" "netinet/tcp.h" "arpa/inet.h" "netdb.h" "poll.h"
    "winsock2.h" "ws2tcpip.h" "mswsock.h")
set(faults "")

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(file IN LISTS files)
    string(REGEX MATCH "^[^/]+" layer "${file}")
    if(NOT DEFINED allowed_${layer})
        continue() # main.cpp, the one file that sees every layer
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
        if(line MATCHES "#[ \t]*include[ \t]*\"([^/\"]+)/[^\"]+\"")
            list(FIND allowed_${layer} "${CMAKE_MATCH_1}" found)
            if(found LESS 0)
                list(APPEND faults "${file}: the ${layer} layer may not include ${CMAKE_MATCH_1}/")
            endif()
        elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
            set(header "${CMAKE_MATCH_1}")
            if(layer STREQUAL "engine" OR layer STREQUAL "headless")
                if(header MATCHES "^Qt(Gui|Widgets)/")
                    list(APPEND faults "${file}: the ${layer} layer may not include ${header}")
                endif()
            endif()
            list(FIND socket_headers "${header}" socket)
            if(socket GREATER_EQUAL 0 AND NOT file MATCHES "_(posix|win)\\.cpp$")
                list(APPEND faults "${file}: <${header}> belongs in a per-system file (*_posix.cpp, *_win.cpp)")
            endif()
        endif()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
file(TOUCH ${STAMP})
