# The Debian package, made by CPack's DEB generator (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lirn-ukey-driver-vevovo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The project has no mailing address yet: the reserved .example domain stands in
# for it (lintian needs an address).
set(CPACK_PACKAGE_CONTACT "The lirn-ukey-driver-vevovo developers <lirn-ukey-driver-vevovo@lirn.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack would name the build machine's architecture; a cross build's package
# is of its target's, the Debian name of the target's GNU triplet.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE target_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR target_deb_arch STREQUAL "")
    message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for "
                        "${CMAKE_LIBRARY_ARCHITECTURE} (install dpkg-dev)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${target_deb_arch})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the two programs link come from dpkg-shlibdeps; what is loaded at
# run time is named here: Qt's SQLite driver for the framework database and a
# system bus.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite, default-dbus-system-bus | dbus-system-bus")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UKey (Vevovo USB token) driver for the host authentication framework")
# CPack puts the summary line first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A system bus service, com.lirn.ukeyvevovodriver, through which the host
authentication framework uses a Vevovo USB cryptographic token as a login
factor: enrolling a user puts an application protected by the user's password
on the token; verifying offers a typed password to it as PIN. The daemon loads
the vendor's SKF token library, which is not part of this package.
.
ukeyctl enrols, verifies, lists and deletes enrolments from the command line.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
