# Cross build for 64-bit ARM (Debian arm64):
#   cmake -S . -B build-arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DCROSS_SYSROOT=<a Debian arm64 root with the build dependencies>
# scripts/cross-build arm64 prepares the root and does this.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
