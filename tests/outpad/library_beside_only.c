/* A loader audit module (LD_AUDIT) for a program's copy: the loader may take
 * the device network library only from the program's own run path, never
 * from LD_LIBRARY_PATH, the system's cache or its library folders, so that a
 * copy without the library beside it lacks it whatever this machine has
 * installed. Built without sanitizers: it runs inside the loader. */
#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <string.h>

__attribute__((visibility("default"))) unsigned int la_version(unsigned int version)
{
    (void)version;
    return LAV_CURRENT;
}

__attribute__((visibility("default"))) char* la_objsearch(const char* name, uintptr_t* cookie,
                                                          unsigned int flag)
{
    (void)cookie;
    const char* slash = strrchr(name, '/');
    const char* file = slash != NULL ? slash + 1 : name;
    if (strcmp(file, "libVCETHW.so.1") != 0 || flag == LA_SER_ORIG || flag == LA_SER_RUNPATH)
        return (char*)name;
    return NULL; /* this place is not searched */
}
