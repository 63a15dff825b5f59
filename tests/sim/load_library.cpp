// skfsim_load_library PATH: loads a token library as the daemon does (dlopen,
// then its entry points). Exit status 0 when it loaded and exports
// SKF_EnumDev, 1 otherwise. The hang-at-load tests run it in a fresh process:
// the test program itself has the library loaded already.
#include <cstdio>

#include <dlfcn.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: skfsim_load_library PATH\n");
        return 2;
    }
    void *library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "skfsim_load_library: %s\n", ::dlerror());
        return 1;
    }
    const bool exported = ::dlsym(library, "SKF_EnumDev") != nullptr;
    ::dlclose(library);
    return exported ? 0 : 1;
}
