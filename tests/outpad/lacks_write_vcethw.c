/* A device network library that lacks VCN_DIO_WriteAll. */
#include <stdint.h>

__attribute__((visibility("default"))) uint32_t VCN_Connect(const char* address, uint32_t reserved)
{
    (void)address;
    (void)reserved;
    return 1;
}

__attribute__((visibility("default"))) uint32_t VCN_Disconnect(uint32_t handle)
{
    (void)handle;
    return 0;
}
