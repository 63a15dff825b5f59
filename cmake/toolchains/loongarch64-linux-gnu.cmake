# Cross build for 64-bit LoongArch (Debian loong64, of unstable):
#   cmake -S . -B build-loong64 --toolchain cmake/toolchains/loongarch64-linux-gnu.cmake \
#         -DCROSS_SYSROOT=<a Debian loong64 root with the build dependencies>
# run where loongarch64-linux-gnu-g++ and the Qt tools of the root's Qt version are.
# scripts/cross-build loong64 prepares both roots and does this in its build root.
set(CMAKE_SYSTEM_PROCESSOR loongarch64)
set(CROSS_TRIPLET loongarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
