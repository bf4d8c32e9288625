# Test plug-ins of the virtual-files loader: one source, one build per variant, each in its own
# directory under the file name the suffix mode loads. The test points Qt's library path at one
# directory at a time.
set(TESTVFS_PLUGIN_DIR ${CMAKE_BINARY_DIR}/test/plugins)

# Metadata: the version comes from the one version constant.
set(TESTVFS_TYPE vfs)
set(TESTVFS_VERSION "${TOLVARY_VERSION_STRING}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/plugins/testvfs.json.in ${TESTVFS_PLUGIN_DIR}/json/testvfs-good.json @ONLY)
set(TESTVFS_VERSION "${PROJECT_VERSION}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/plugins/testvfs.json.in ${TESTVFS_PLUGIN_DIR}/json/testvfs-wrongversion.json @ONLY)
set(TESTVFS_TYPE VFS)
set(TESTVFS_VERSION "${TOLVARY_VERSION_STRING}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/plugins/testvfs.json.in ${TESTVFS_PLUGIN_DIR}/json/testvfs-wrongtype.json @ONLY)

foreach(variant good wrongversion wrongtype wrongiid unloadable nofactory notavfs)
    set(target testvfs_${variant})
    add_library(${target} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/testvfsplugin.cpp)
    string(TOUPPER ${variant} upper)
    target_compile_definitions(${target} PRIVATE TESTVFS_${upper})
    target_include_directories(${target} PRIVATE ${TESTVFS_PLUGIN_DIR}/json)
    target_link_libraries(${target} PRIVATE tolvary_rezod tolvary_options Qt6::Core)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME tolvarysync_vfs_suffix
        LIBRARY_OUTPUT_DIRECTORY ${TESTVFS_PLUGIN_DIR}/${variant})
    if(TARGET common_testvfsplugin)
        add_dependencies(common_testvfsplugin ${target})
    endif()
endforeach()

if(TARGET common_testvfsplugin)
    target_compile_definitions(common_testvfsplugin PRIVATE TOLVARY_TEST_VFS_PLUGIN_DIR="${TESTVFS_PLUGIN_DIR}")
endif()
