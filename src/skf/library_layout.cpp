// The layout the helper measured, gathered call by call, said once in its journal line, and used to explain a device
// authentication that failed on a naturally aligned DEVINFO.
#include "skf/library_layout.h"

#include "skf/library_helper.h"
#include "skf/loader_lines.h"
#include "skf/name_list.h"

#include <optional>
#include <set>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace skf {

namespace {

// The forms a name list can take, in the order the journal line names them.
enum class ListForm {
    EndedByEmptyName,
    WithoutFinalEmptyName,
    SizedWithFinalNul,
    SizedWithoutFinalNul,
    SizedZeroWhenEmpty,
    SizedOtherwise,
};

const char *const kListFormTexts[] = {
    "ended by an empty name",      "without the final empty name", "sized with the final NUL",
    "sized without the final NUL", "sized 0 when empty",           "sized otherwise",
};

struct Layout {
    std::optional<uint32_t> devInfoWritten;
    std::set<ListForm> listForms;
    std::set<ULONG> refusedShortBuffer; // codes, in numeric order
    std::string lastLine;
};

Layout layout;

void writeLine(const std::string &line)
{
    const std::string text = line + "\n";
    fwrite(text.data(), 1, text.size(), stderr);
}

std::string layoutText()
{
    std::string forms;
    const auto add = [&forms](const std::string &form) { forms += (forms.empty() ? "" : ", ") + form; };
    for (const ListForm form : layout.listForms)
        add(kListFormTexts[int(form)]);
    for (const ULONG rc : layout.refusedShortBuffer)
        add("a short buffer refused with " + std::to_string(rc));
    return std::string(loader_lines::kDevInfoWritten) + std::to_string(*layout.devInfoWritten) + " bytes written, "
           + loader_lines::kThirtyTwoBitUlong + ", " + loader_lines::kNameLists
           + (forms.empty() ? "not seen yet" : forms);
}

// Once the record's size is known, and whenever what is known grows.
void reportLayout()
{
    if (!layout.devInfoWritten)
        return;
    const std::string text = layoutText();
    if (text == layout.lastLine)
        return;
    layout.lastLine = text;
    writeLine(std::string(loader_lines::kComplaint) + libraryPath() + loader_lines::kRunsInProcess
              + std::to_string(helperProcess()) + loader_lines::kWithLayout + text);
}

ListForm sizeForm(size_t names, size_t listBytes, uint32_t size)
{
    if (size == listBytes + 1)
        return ListForm::SizedWithFinalNul;
    if (names == 0 && size == 0)
        return ListForm::SizedZeroWhenEmpty;
    if (names > 0 && size == listBytes)
        return ListForm::SizedWithoutFinalNul;
    return ListForm::SizedOtherwise;
}

uint32_t u32At(const DEVINFO &info, size_t offset)
{
    uint32_t value = 0;
    memcpy(&value, reinterpret_cast<const unsigned char *>(&info) + offset, sizeof value);
    return value;
}

// The ECB algorithms tokens authenticate with, by name; nullptr for another value.
const char *deviceAuthenticationAlgorithm(uint32_t id)
{
    switch (id) {
    case SGD_SM4_ECB: return "SGD_SM4_ECB";
    case SGD_SM1_ECB: return "SGD_SM1_ECB";
    case SGD_SSF33_ECB: return "SGD_SSF33_ECB";
    }
    return nullptr;
}

} // namespace

// The first record's measure stands: a library whose measure changes from
// call to call would otherwise have a line written for each.
void sawDevInfo(uint32_t written)
{
    if (layout.devInfoWritten)
        return;
    layout.devInfoWritten = written;
    reportLayout();
}

void sawNameList(const char *list, size_t offered, uint32_t size, uint32_t written)
{
    const std::vector<std::string> names = parseNameList(list, offered);
    size_t listBytes = 0; // each name and its NUL
    for (const std::string &name : names)
        listBytes += name.size() + 1;
    if (!names.empty())
        layout.listForms.insert(written > listBytes ? ListForm::EndedByEmptyName : ListForm::WithoutFinalEmptyName);
    layout.listForms.insert(sizeForm(names.size(), listBytes, size));
    reportLayout();
}

// So many codes are named at most: a library that refuses with a new code
// each time grows neither the line nor the journal past them.
constexpr size_t kMostRefusedShortBufferCodes = 8;

void sawShortBufferRefused(ULONG rc)
{
    if (layout.refusedShortBuffer.size() >= kMostRefusedShortBufferCodes)
        return;
    layout.refusedShortBuffer.insert(rc);
    reportLayout();
}

LayoutSeen layoutSeen()
{
    LayoutSeen seen;
    seen.devInfoWritten = layout.devInfoWritten.value_or(0);
    for (const ListForm form : layout.listForms)
        seen.listForms.push_back(kListFormTexts[int(form)]);
    for (const ULONG rc : layout.refusedShortBuffer)
        seen.listForms.push_back("a short buffer refused with " + std::to_string(rc));
    return seen;
}

void explainFailedDeviceAuthentication(const DEVINFO &info, const char *entry, ULONG rc)
{
    constexpr size_t kPacked = offsetof(DEVINFO, DevAuthAlgId);
    constexpr size_t kAligned = kPacked + 2; // AlgSymCap aligned from 198 to 200
    const uint32_t packed = u32At(info, kPacked), aligned = u32At(info, kAligned);
    const char *algorithm = deviceAuthenticationAlgorithm(aligned);
    if (!algorithm || deviceAuthenticationAlgorithm(packed))
        return;
    char line[1024];
    snprintf(line, sizeof line,
             "%s%s%sDevAuthAlgId reads 0x%08X at offset %zu but %s (0x%08X) at %zu; %s failed with %u; the driver "
             "needs the library built for the byte-packed record",
             loader_lines::kComplaint, libraryPath().c_str(), loader_lines::kAlignedDevInfo, packed, kPacked, algorithm,
             aligned, kAligned, entry, unsigned(rc));
    writeLine(line);
}

} // namespace skf
