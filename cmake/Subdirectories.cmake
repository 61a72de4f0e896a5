# Adds the listed folders in order, so each CMakeLists.txt names its subsystems in one line; a
# folder that is missing is an error rather than a part of the build left out without a word.
function(ponderix_add_subdirectories)
    foreach(dir IN LISTS ARGN)
        add_subdirectory(${dir})
    endforeach()
endfunction()
