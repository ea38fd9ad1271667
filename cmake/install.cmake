# What `cmake --install` puts under the prefix. The install is relocatable:
# the loader finds lib/qor-iconv/ beside itself, qoriconv finds the loader
# through $ORIGIN, the gconv folder finds the module through ../qor-iconv/,
# and the package files locate the prefix from where they lie.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QOR_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/qor-iconv)
set(QOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QorIconv)

# Every module the build makes, from the one list qor_add_module fills.
qor_module_list(qor_modules)
# Components, one Debian package each (cmake/package.cmake): libs (the
# loader and the modules), cli, dev, python, gconv.
install(TARGETS ${qor_modules} LIBRARY DESTINATION ${QOR_INSTALL_MODULEDIR} COMPONENT libs)

install(TARGETS qoriconv_lib EXPORT QorIconvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/qor/icv.h
  ${PROJECT_SOURCE_DIR}/include/qor/qoriconv.h
  ${PROJECT_SOURCE_DIR}/include/qor/converter.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qor COMPONENT dev)

install(TARGETS qoriconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
# qor_gzip(<file> <output>): <file> compressed as gzip -9n does, with no
# name or time in it, so that the output depends only on the file.
function(qor_gzip file output)
  file(ARCHIVE_CREATE OUTPUT ${output} PATHS ${file} FORMAT raw COMPRESSION GZip
    COMPRESSION_LEVEL 9 MTIME 0)
endfunction()

# The manual page, compressed as man(1) reads it and Debian ships it.
configure_file(${PROJECT_SOURCE_DIR}/tools/qoriconv.1 ${PROJECT_BINARY_DIR}/man/qoriconv.1 @ONLY)
qor_gzip(${PROJECT_BINARY_DIR}/man/qoriconv.1 ${PROJECT_BINARY_DIR}/man/qoriconv.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/qoriconv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT cli)

if(TARGET qor_gconv_sjis2004)
  install(TARGETS qor_gconv_sjis2004 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/gconv
    COMPONENT gconv)
  # A file of our own in gconv-modules.d/, which glibc reads beside its
  # gconv-modules: installed into glibc's folder (the prefix /usr), it adds
  # our steps and replaces nothing of the C library's.
  install(FILES ${PROJECT_SOURCE_DIR}/gconv/qor-iconv.conf
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/gconv/gconv-modules.d COMPONENT gconv)
endif()

# find_package(QorIconv) gives QorIconv::qoriconv.
install(EXPORT QorIconvTargets NAMESPACE QorIconv:: DESTINATION ${QOR_INSTALL_CMAKEDIR}
  COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QorIconvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/QorIconvConfig.cmake
  INSTALL_DESTINATION ${QOR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/QorIconvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/QorIconvConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/QorIconvConfigVersion.cmake
  DESTINATION ${QOR_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH QOR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QOR_PC_TO_PREFIX "${QOR_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qoriconv.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/qoriconv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/qoriconv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
