/* A device network library that lacks VCN_ChangeNetworking. */
#include <stdint.h>

uint32_t VCN_Connect(const char* address, uint32_t reserved)
{
    (void)address;
    (void)reserved;
    return 1;
}

uint32_t VCN_Disconnect(uint32_t handle)
{
    (void)handle;
    return 0;
}
