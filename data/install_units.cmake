# Run by `cmake --install` (see CMakeLists.txt): writes the systemd
# unit and the bus activation file for the prefix of this very installation,
# which names the daemon's path, and installs them.
#
# Set before: UKEY_SOURCE_DIR, UKEY_WORK_DIR, UKEY_LIBEXECDIR,
# UKEY_UNIT_DIR, UKEY_ACTIVATION_DIR.
set(UKEY_DAEMON_PATH "${CMAKE_INSTALL_PREFIX}/${UKEY_LIBEXECDIR}/lirn-ukey-driver-vevovo")

# Installations to different places may run at the same time: each writes
# its own copies.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(work "${UKEY_WORK_DIR}/${destination}")

function(ukey_install_configured template destination_dir)
  get_filename_component(name "${template}" NAME_WLE)
  configure_file("${UKEY_SOURCE_DIR}/${template}" "${work}/${name}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination_dir}" TYPE FILE
       FILES "${work}/${name}")
endfunction()

ukey_install_configured(lirn-ukey-driver-vevovo.service.in "${UKEY_UNIT_DIR}")
ukey_install_configured(com.lirn.ukeyvevovodriver.service.in "${UKEY_ACTIVATION_DIR}")
