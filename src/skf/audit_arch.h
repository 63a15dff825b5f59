/* The audit architecture of the system calls of this program's own ABI, for
 * a seccomp filter (C and C++): HELPER_AUDIT_ARCH, left undefined for an
 * architecture the daemon is not built for; on x86_64, HELPER_X32_SYSCALL_BIT
 * marks the x32 ABI's calls. */
#pragma once

#include <linux/audit.h>

/* The machine numbers and audit architectures that older headers lack. */
#ifndef EM_LOONGARCH
#define EM_LOONGARCH 258
#endif
#ifndef AUDIT_ARCH_LOONGARCH64
#define AUDIT_ARCH_LOONGARCH64 (EM_LOONGARCH | __AUDIT_ARCH_64BIT | __AUDIT_ARCH_LE)
#endif
#ifndef AUDIT_ARCH_MIPSEL64
#define AUDIT_ARCH_MIPSEL64 (EM_MIPS | __AUDIT_ARCH_64BIT | __AUDIT_ARCH_LE)
#endif

#if defined(__x86_64__) && defined(__LP64__)
#define HELPER_AUDIT_ARCH AUDIT_ARCH_X86_64
#define HELPER_X32_SYSCALL_BIT 0x40000000u
#elif defined(__aarch64__)
#define HELPER_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__mips__) && defined(__MIPSEL__) && defined(_ABI64) && _MIPS_SIM == _ABI64
#define HELPER_AUDIT_ARCH AUDIT_ARCH_MIPSEL64
#elif defined(__loongarch64)
#define HELPER_AUDIT_ARCH AUDIT_ARCH_LOONGARCH64
#endif
