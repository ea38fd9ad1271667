# Debian packages with CMake's own packager, one per install component:
#   cpack --config <build>/CPackConfig.cmake -G DEB -B <folder>
# Made from a build configured with -DCMAKE_INSTALL_PREFIX=/usr (the files
# then lie where Debian puts them: the multiarch libdir, glibc's gconv
# folder, Debian's Python folder). Debian's tools (dpkg-dev) compute the
# dependencies on other packages from the libraries each file needs.
set(CPACK_PACKAGE_NAME qor-iconv)
set(CPACK_PACKAGE_VENDOR "qor-iconv")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JIS X 0213:2004 character conversion modules")
set(CPACK_PACKAGE_INSTALL_DIRECTORY qor-iconv)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(QOR_PACKAGE_MAINTAINER "qor-iconv developers <qor-iconv@localhost>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QOR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# Debian ships stripped files (the debug information belongs in a -dbgsym
# package, which CPack does not make).
set(CPACK_STRIP_FILES ON)
# libqoriconv.so.0 is this project's, in the libs package; dpkg-shlibdeps
# finds it in the staging folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENTS_ALL libs cli dev)
set(CPACK_DEBIAN_LIBS_PACKAGE_NAME libqoriconv0)
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
# The library's shlibs file (CPack writes it), and an ldconfig trigger in
# place of the maintainer scripts that CPack would make to call ldconfig.
configure_file(${PROJECT_SOURCE_DIR}/cmake/libs-triggers ${PROJECT_BINARY_DIR}/deb/libs/triggers
  COPYONLY)
foreach(script postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/libs-maintscript
    ${PROJECT_BINARY_DIR}/deb/libs/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/libs/triggers
  ${PROJECT_BINARY_DIR}/deb/libs/postinst ${PROJECT_BINARY_DIR}/deb/libs/postrm)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIBS_DESCRIPTION "JIS X 0213:2004 conversion modules and their loader
 libqoriconv loads the qor-iconv conversion modules by the names of two
 encodings and drives them: Shift_JIS-2004, EUC-JIS-2004 and
 ISO-2022-JP-2004 to and from UTF-16 and UTF-8, with error policies that
 fail, drop, replace or write bad input as hex text.")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME qoriconv)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION text)
set(CPACK_COMPONENT_CLI_DEPENDS libs)
set(CPACK_DEBIAN_CLI_DESCRIPTION "convert JIS X 0213:2004 text to and from Unicode
 qoriconv converts Shift_JIS-2004, EUC-JIS-2004 and ISO-2022-JP-2004 text
 to and from UTF-16 and UTF-8 with the qor-iconv modules. It takes the
 options of iconv(1) and error policies that can write bad input as hex
 text and turn it back into bytes.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqoriconv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS libs)
set(CPACK_DEBIAN_DEV_DESCRIPTION "JIS X 0213:2004 conversion library (development files)
 The headers of libqoriconv (a C interface shaped like iconv(3) and a C++
 class), its CMake package and its pkg-config file.")
if(TARGET qoriconv_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qoriconv)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DEPENDS libs)
  # The extension is built for one interpreter version.
  math(EXPR qor_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${qor_python_next})")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python codecs for JIS X 0213:2004 (qor-iconv)
 The package qoriconv registers codecs qor-shift_jis_2004,
 qor-euc_jis_2004 and qor-iso2022_jp_2004 over the qor-iconv modules,
 with the error handler qor-hex.")
endif()
if(TARGET qor_gconv_sjis2004)
  list(APPEND CPACK_COMPONENTS_ALL gconv)
  set(CPACK_DEBIAN_GCONV_PACKAGE_NAME qor-iconv-gconv)
  set(CPACK_COMPONENT_GCONV_DEPENDS libs)
  set(CPACK_DEBIAN_GCONV_DESCRIPTION "Shift_JIS-2004 for glibc's iconv through qor-iconv
 A gconv module with which glibc's iconv(1) and iconv(3) convert
 SHIFT_JIS-2004 through the qor-iconv modules, both ways. Its module list
 is a file of its own in gconv-modules.d/.")
  # glibc reads its folder's module lists only through the cache that
  # iconvconfig writes.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/gconv-postinst.in ${PROJECT_BINARY_DIR}/deb/postinst
    @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/gconv-postinst.in ${PROJECT_BINARY_DIR}/deb/postrm
    @ONLY)
  set(CPACK_DEBIAN_GCONV_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/deb/postinst ${PROJECT_BINARY_DIR}/deb/postrm)
  set(CPACK_DEBIAN_GCONV_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

# Each package's copyright file and changelog, where Debian wants them. Only
# in a build for the prefix /usr: an install elsewhere has no use for them.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(qor_now "$ENV{SOURCE_DATE_EPOCH}")
  else()
    string(TIMESTAMP qor_now "%s" UTC)
  endif()
  execute_process(COMMAND date -u -R -d @${qor_now} OUTPUT_VARIABLE qor_date
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(WRITE ${PROJECT_BINARY_DIR}/deb/changelog.Debian
    "qor-iconv (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Packaged from the source tree with CPack.\n\n"
    " -- ${QOR_PACKAGE_MAINTAINER}  ${qor_date}\n")
  qor_gzip(${PROJECT_BINARY_DIR}/deb/changelog.Debian ${PROJECT_BINARY_DIR}/deb/changelog.gz)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${PROJECT_BINARY_DIR}/deb/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
      COMPONENT ${component})
  endforeach()
endif()
include(CPack)
