# The path-act symbol check (common/testpathactsymbols) reads the symbols each object file of the
# program references. CMake alone knows where those objects are, so it lists them, one a line:
#     <target>\t<target's source folder>\t<target's build folder>\t<object file>
# and the planted snippets the check must flag, compiled as the libraries are but linked into
# nothing, the same way.

if(NOT TARGET common_testpathactsymbols)
    return()
endif()

# Every target below src/ that compiles code: the libraries, the plug-in and the program, and any
# added later, so a new target is checked without being named here.
function(tolvary_pathact_collect_targets out_var dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(result)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            list(APPEND result ${target})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        tolvary_pathact_collect_targets(below ${subdir})
        list(APPEND result ${below})
    endforeach()
    set(${out_var} ${result} PARENT_SCOPE)
endfunction()
tolvary_pathact_collect_targets(TOLVARY_PATHACT_TARGETS ${CMAKE_SOURCE_DIR}/src)
foreach(expected tolvary_rezod tolvarysync tolvarysync_vfs_suffix tolvary_gui Tolvary)
    if(NOT expected IN_LIST TOLVARY_PATHACT_TARGETS)
        message(FATAL_ERROR "The path-act symbol check finds no target ${expected} below src/")
    endif()
endforeach()

file(GLOB pathact_plants CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/common/pathactplants/*.cpp)
add_library(tolvary_pathact_plants OBJECT ${pathact_plants})
set_target_properties(tolvary_pathact_plants PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
# An object library is never linked: these take only the libraries' headers and flags.
target_link_libraries(tolvary_pathact_plants PRIVATE
    tolvary_rezod tolvary_options Qt6::Core SQLite::SQLite3 ZLIB::ZLIB)

# One line per object of each target.
function(tolvary_pathact_object_lines out_var)
    set(lines)
    foreach(target IN LISTS ARGN)
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(prefix "${target}\t${source_dir}\t${binary_dir}\t")
        string(APPEND lines "${prefix}$<JOIN:$<TARGET_OBJECTS:${target}>,\n${prefix}>\n")
    endforeach()
    set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

set(pathact_dir ${CMAKE_BINARY_DIR}/pathacts)
tolvary_pathact_object_lines(program_lines ${TOLVARY_PATHACT_TARGETS})
file(GENERATE OUTPUT ${pathact_dir}/objects-$<CONFIG>.txt CONTENT "${program_lines}")
tolvary_pathact_object_lines(plant_lines tolvary_pathact_plants)
file(GENERATE OUTPUT ${pathact_dir}/plants-$<CONFIG>.txt CONTENT "${plant_lines}")

# nm of the tool chain, which the compiler's binutils bring.
set(pathact_nm "${CMAKE_NM}")
if(NOT pathact_nm)
    set(pathact_nm nm)
endif()
target_compile_definitions(common_testpathactsymbols PRIVATE
    TOLVARY_PATHACT_OBJECTS="${pathact_dir}/objects-$<CONFIG>.txt"
    TOLVARY_PATHACT_PLANTS="${pathact_dir}/plants-$<CONFIG>.txt"
    TOLVARY_PATHACT_NM="${pathact_nm}")
# The check reads the objects when it runs: they are all built first.
add_dependencies(common_testpathactsymbols ${TOLVARY_PATHACT_TARGETS} tolvary_pathact_plants)
