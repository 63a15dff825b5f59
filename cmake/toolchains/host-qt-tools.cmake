# Included right after project() in a cross build: Qt's code generators are
# the build machine's (qtbase5-dev-tools), of the same Qt version; Qt's CMake
# files would otherwise take the target's own moc and rcc from the root.
foreach(tool moc rcc)
  if(NOT TARGET Qt5::${tool})
    find_program(QT5_HOST_${tool} ${tool} PATHS /usr/lib/qt5/bin NO_DEFAULT_PATH REQUIRED)
    add_executable(Qt5::${tool} IMPORTED)
    set_target_properties(Qt5::${tool} PROPERTIES IMPORTED_LOCATION ${QT5_HOST_${tool}})
  endif()
endforeach()
