# The two Debian packages that one CPack run makes from the install rules: skerrow, the app
# (install component "app", the default), and skerrow-link-service, the service that an operator
# runs on a public machine (component "link_service").
include(GNUInstallDirs)

set(SKERROW_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Debian wants changelogs and manual pages compressed with gzip -9n. Sets `output_variable` to
# the compressed copy of `source`, at `name` under the build's packaging folder.
set(skerrow_package_docs)
function(skerrow_gzip_for_package source name output_variable)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name})
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(${output_variable} ${output} PARENT_SCOPE)
  set(skerrow_package_docs ${skerrow_package_docs} ${output} PARENT_SCOPE)
endfunction()

include(cmake/AppPackage.cmake)
include(cmake/LinkServicePackage.cmake)
add_custom_target(skerrow_package_docs ALL DEPENDS ${skerrow_package_docs})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app link_service)
set(CPACK_PACKAGE_NAME skerrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Skerrow developers <dev@skerrow.dev>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://skerrow.dev)
# Each package's shared libraries come from dpkg-shlibdeps; the rest of its dependencies are
# listed with the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
