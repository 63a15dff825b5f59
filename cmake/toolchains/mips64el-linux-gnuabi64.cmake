# Cross build for 64-bit little-endian MIPS (Debian mips64el):
#   cmake -S . -B build-mips64el --toolchain cmake/toolchains/mips64el-linux-gnuabi64.cmake \
#         -DCROSS_SYSROOT=<a Debian mips64el root with the build dependencies>
# scripts/cross-build mips64el prepares the root and does this.
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(CROSS_TRIPLET mips64el-linux-gnuabi64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
