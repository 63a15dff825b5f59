# ukey_add_sandbox_test(<target> <sources...>)
#
# Builds a GoogleTest binary linked to the harness (ukeytest, ukeytest_main) and
# registers it to run inside scripts/sandbox, against this build tree.
#
# Imported targets are visible only in the directory that found them, so every
# including directory looks the packages up; the rest is defined once.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core DBus)
find_package(GTest REQUIRED)

include_guard(GLOBAL)

function(ukey_add_sandbox_test target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE ukeytest ukeytest_main Qt5::Core Qt5::DBus
                                          GTest::gtest)
  add_test(NAME ${target} COMMAND ${PROJECT_SOURCE_DIR}/scripts/sandbox -- $<TARGET_FILE:${target}>)
  # The sandbox needs root (namespaces, mounts): a package build run without
  # it leaves the label "root" out (debian/rules).
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "SANDBOX_BUILD_DIR=${CMAKE_BINARY_DIR}"
                                            LABELS root)
endfunction()
