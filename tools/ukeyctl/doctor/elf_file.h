// What the dynamic loader will make of a shared library, read from its ELF
// headers without loading it.
#pragma once

#include <QString>

namespace ukeyctl {

struct ElfFacts {
    QString unreadable;           // why the file is no ELF file we can read; empty when it is one
    int elfClass = 0;             // ELFCLASS32 or ELFCLASS64
    unsigned machine = 0;         // e_machine
    unsigned type = 0;            // e_type: ET_DYN for a shared library
    bool executableStack = false; // PT_GNU_STACK with PF_X, or no PT_GNU_STACK at all
    bool gnuStackHeader = false;  // whether there is a PT_GNU_STACK header
    bool textRelocations = false; // DT_TEXTREL: the loader must write to its code to relocate it
};

ElfFacts readElfFacts(const QString &path);

// This program's own class and machine: what the daemon, built alike, loads.
int thisElfClass();
unsigned thisElfMachine();
QString describeElfClass(int elfClass);       // "64-bit"
QString describeElfMachine(unsigned machine); // "x86-64"

} // namespace ukeyctl
