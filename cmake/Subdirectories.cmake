# Adds each listed folder that exists yet, so a subsystem joins the build when its folder appears.
# PONDERIX_SKIP_DIRS (folder names) leaves some out, for building one part while another is
# being reworked.
set(PONDERIX_SKIP_DIRS "" CACHE STRING "Folder names to leave out of the build")

function(ponderix_add_subdirectories)
    foreach(dir IN LISTS ARGN)
        if(dir IN_LIST PONDERIX_SKIP_DIRS)
            continue()
        endif()
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()
