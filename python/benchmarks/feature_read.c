/* The C side of the Python per-call comparison: median time of one cached integer feature read through the C
 * interface, over batches of reads of the feature named on the command line, on the first camera found. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ZvCamApi.h"

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static int cmp(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "Width";
    static ZV_DEVICE_INFO_LIST list;
    void* h = NULL;
    if (ZV_EnumDevices(&list, 1, 300) != ZV_OK || list.nDeviceNum == 0 || ZV_CreateDevice(&h, list.pDeviceInfo[0])
        || ZV_ConnectDevice(h, ZV_ACCESS_CONTROL)) {
        fprintf(stderr, "no camera\n");
        return 1;
    }
    enum { BATCHES = 51, READS = 2000 };
    double perRead[BATCHES];
    ZV_XML_INTVALUE v;
    for (int b = 0; b < BATCHES; ++b) {
        const double t0 = now();
        for (int i = 0; i < READS; ++i)
            ZV_XML_GetIntValue(h, name, &v);
        perRead[b] = (now() - t0) / READS;
    }
    qsort(perRead, BATCHES, sizeof perRead[0], cmp);
    printf("C ZV_XML_GetIntValue(%s): %.3f us median per read\n", name, perRead[BATCHES / 2] * 1e6);
    ZV_DisconnectDevice(h);
    ZV_DeleteDevice(h);
    return 0;
}
