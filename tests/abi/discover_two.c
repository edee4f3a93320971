/* Asks for two entries of the VCN_BoardInfo that it was compiled with, at a
 * loopback port where no board answers, and prints VCN_Discover's result and
 * count as "result R count C". Linked, it calls VCN_Discover as the dynamic
 * linker binds it; built with LOAD_ONLY, it loads the library named on its
 * command line with dlopen and takes VCN_Discover by its bare name, as a
 * loader that ignores symbol versions would. */
#include <stdio.h>
#include <string.h>

#include "vcethw.h"

#ifdef LOAD_ONLY
#include <dlfcn.h>
#endif

typedef uint32_t (*discover_fn)(const char*, uint32_t, VCN_BoardInfo*, uint32_t*);

int main(int argc, char** argv)
{
#ifdef LOAD_ONLY
    if (argc != 2)
        return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    discover_fn discover;
    *(void**)&discover = dlsym(library, "VCN_Discover");
    if (discover == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
#else
    (void)argv;
    if (argc != 1)
        return 2;
    discover_fn discover = VCN_Discover;
#endif
    VCN_BoardInfo boards[2];
    memset(boards, 0, sizeof boards);
    boards[0].size = boards[1].size = sizeof(VCN_BoardInfo);
    uint32_t count = 2;
    uint32_t result = discover("127.0.0.1:9", 100, boards, &count);
    printf("result %u count %u\n", (unsigned)result, (unsigned)count);
    return 0;
}
