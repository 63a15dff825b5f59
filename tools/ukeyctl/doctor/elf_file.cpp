// Reading a library's ELF headers: its class, machine, stack and text relocations.
#include "elf_file.h"

#include "../texts.h" // by its path, for lupdate

#include <QFile>

#include <elf.h>
#include <string.h>

namespace ukeyctl {
namespace {

#ifndef EM_LOONGARCH
#define EM_LOONGARCH 258
#endif

// Whether the dynamic section asks for text relocations.
template <typename Dyn, typename Phdr>
bool hasTextRelocations(QFile &file, const Phdr &dynamic)
{
    for (qint64 at = 0; at + qint64(sizeof(Dyn)) <= qint64(dynamic.p_filesz); at += sizeof(Dyn)) {
        Dyn entry;
        if (!file.seek(qint64(dynamic.p_offset) + at)
            || file.read(reinterpret_cast<char *>(&entry), sizeof entry) != sizeof entry || entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_TEXTREL || (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_TEXTREL)))
            return true;
    }
    return false;
}

// The program headers, which follow the same pattern in both classes.
template <typename Ehdr, typename Phdr, typename Dyn>
QString readProgramHeaders(QFile &file, ElfFacts &facts)
{
    Ehdr header;
    if (!file.seek(0) || file.read(reinterpret_cast<char *>(&header), sizeof header) != sizeof header)
        return DoctorText::tr("it is too short for an ELF header");
    facts.machine = header.e_machine;
    facts.type = header.e_type;
    if (header.e_phentsize != sizeof(Phdr))
        return DoctorText::tr("its program headers have an unexpected size");
    Phdr dynamic = {};
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr program;
        if (!file.seek(qint64(header.e_phoff) + qint64(i) * qint64(sizeof program))
            || file.read(reinterpret_cast<char *>(&program), sizeof program) != sizeof program)
            return DoctorText::tr("its program headers are cut off");
        if (program.p_type == PT_GNU_STACK) {
            facts.gnuStackHeader = true;
            facts.executableStack = (program.p_flags & PF_X) != 0;
        }
        if (program.p_type == PT_DYNAMIC)
            dynamic = program;
    }
    if (dynamic.p_type == PT_DYNAMIC)
        facts.textRelocations = hasTextRelocations<Dyn>(file, dynamic);
    // Without the header the loader assumes the stack must be executable.
    if (!facts.gnuStackHeader)
        facts.executableStack = true;
    return QString();
}

} // namespace

ElfFacts readElfFacts(const QString &path)
{
    ElfFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        facts.unreadable = DoctorText::tr("it cannot be read: %1").arg(file.errorString());
        return facts;
    }
    unsigned char ident[EI_NIDENT];
    if (file.read(reinterpret_cast<char *>(ident), EI_NIDENT) != EI_NIDENT || memcmp(ident, ELFMAG, SELFMAG) != 0) {
        facts.unreadable = DoctorText::tr("it is not an ELF file");
        return facts;
    }
    // Only a file of this machine's byte order can be read field by field here;
    // one of the other order is no library for this machine anyway.
    const bool littleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if (ident[EI_DATA] != (littleEndian ? ELFDATA2LSB : ELFDATA2MSB)) {
        facts.unreadable = DoctorText::tr("it is an ELF file of the other byte order");
        return facts;
    }
    facts.elfClass = ident[EI_CLASS];
    if (facts.elfClass == ELFCLASS64)
        facts.unreadable = readProgramHeaders<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(file, facts);
    else if (facts.elfClass == ELFCLASS32)
        facts.unreadable = readProgramHeaders<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(file, facts);
    else
        facts.unreadable = DoctorText::tr("its ELF class is unknown");
    return facts;
}

int thisElfClass()
{
    return sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
}

unsigned thisElfMachine()
{
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__mips__)
    return EM_MIPS;
#elif defined(__loongarch__)
    return EM_LOONGARCH;
#elif defined(__i386__)
    return EM_386;
#elif defined(__arm__)
    return EM_ARM;
#else
    return EM_NONE; // not known here: the machine is then not compared
#endif
}

QString describeElfClass(int elfClass)
{
    switch (elfClass) {
    case ELFCLASS32: return DoctorText::tr("32-bit");
    case ELFCLASS64: return DoctorText::tr("64-bit");
    default: return DoctorText::tr("unknown-class");
    }
}

QString describeElfMachine(unsigned machine)
{
    switch (machine) {
    case EM_X86_64: return QStringLiteral("x86-64");
    case EM_AARCH64: return QStringLiteral("AArch64");
    case EM_MIPS: return QStringLiteral("MIPS");
    case EM_LOONGARCH: return QStringLiteral("LoongArch");
    case EM_386: return QStringLiteral("i386");
    case EM_ARM: return QStringLiteral("ARM");
    default: return DoctorText::tr("machine %1").arg(QString::number(machine));
    }
}

} // namespace ukeyctl
