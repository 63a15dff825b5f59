// Runs the inputs of a fuzz target's corpus through its entry function, without
// libFuzzer, so that any compiler can build it and ctest can run it:
//
//   fuzz_replay_<target> DIR|FILE...
//
// Each input is run in this process, its name printed first; a property that
// does not hold aborts the run there. No input at all is a failure too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

// The files named, and the files directly inside the directories named, sorted.
std::vector<fs::path> inputFiles(int argc, char **argv)
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path path(argv[i]);
        if (!fs::is_directory(path)) {
            files.push_back(path);
            continue;
        }
        for (const fs::directory_entry &entry : fs::directory_iterator(path))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool readFile(const fs::path &path, std::vector<uint8_t> &content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<fs::path> files = inputFiles(argc, argv);
    if (files.empty()) {
        std::fprintf(stderr, "%s: no input to replay\n", argv[0]);
        return 1;
    }
    for (const fs::path &file : files) {
        std::vector<uint8_t> content;
        if (!readFile(file, content)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", file.c_str(), content.size());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(content.data(), content.size());
    }
    std::printf("%zu inputs replayed, every property held\n", files.size());
    return 0;
}
