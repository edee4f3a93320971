/* The C side of the Python write benchmark (write_bench.py): one
 * VCN_DIO_WriteAll timed inside C, so that the figure is the C call's own
 * round trip without the cost of calling in from Python. */
#include "vcethw.h"

#include <stdint.h>
#include <time.h>

__attribute__((visibility("default"))) uint32_t kvq_timed_write(uint32_t handle, uint32_t value,
                                                                uint64_t* nanoseconds);

static uint64_t Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

uint32_t kvq_timed_write(uint32_t handle, uint32_t value, uint64_t* nanoseconds)
{
    uint32_t count = 1;
    uint8_t byte = (uint8_t)value;
    uint64_t start = Now();
    uint32_t result = VCN_DIO_WriteAll(handle, &count, &byte);
    *nanoseconds = Now() - start;
    return result;
}
