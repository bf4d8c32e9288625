# Shared settings and helpers for Tolvary's targets.

# Compile options every target of ours carries.
add_library(tolvary_options INTERFACE)
target_compile_options(tolvary_options INTERFACE -Wall -Wextra)
if(TOLVARY_WERROR)
    target_compile_options(tolvary_options INTERFACE -Werror)
endif()
target_compile_definitions(tolvary_options INTERFACE
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_FOREACH
    QT_MESSAGELOGCONTEXT
)
target_include_directories(tolvary_options INTERFACE ${CMAKE_BINARY_DIR}/generated)

# Collects the sources of one folder (headers included, so moc sees them).
function(tolvary_collect_sources out_var)
    set(result)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS
            ${dir}/*.cpp ${dir}/*.c ${dir}/*.h ${dir}/*.qrc ${dir}/*.ui)
        list(APPEND result ${found})
    endforeach()
    set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# A shared library of the program's own code (the program's classes, the test fixtures), not an
# interface kept stable for others: everything in it is visible to what links it, as it was when
# they linked it statically.
function(tolvary_visible_library target)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
endfunction()
