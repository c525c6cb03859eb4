/* Prints the library version and every camera that enumeration finds. Plain C99 on purpose: it also proves that
 * the public header is valid C. */
#include <stdio.h>

#include "ZvCamApi.h"

/* Prints an address held with its first octet in the top byte: 0xC0A80001 prints as 192.168.0.1. */
static void printIp(uint32_t ip)
{
    printf("%u.%u.%u.%u", (ip >> 24) & 0xff, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
}

int main(void)
{
    uint32_t version = ZV_GetSdkVersion();
    /* The version packs four byte fields, most significant first: 0x01020304 prints as 1.2.3.4. */
    printf("libZvCamApi %u.%u.%u.%u\n", version >> 24, (version >> 16) & 0xff, (version >> 8) & 0xff,
           version & 0xff);

    /* Static storage zero-initialises the list and keeps it off the stack of main. */
    static ZV_DEVICE_INFO_LIST list;
    uint32_t status = ZV_EnumDevices(&list, 1, 1000);
    /* On failure the program exits with 1 and reads nothing from the list. */
    if (status != ZV_OK) {
        fprintf(stderr, "ZV_EnumDevices failed: 0x%x\n", status);
        return 1;
    }
    printf("%u camera(s) found\n", list.nDeviceNum);
    for (uint32_t i = 0; i < list.nDeviceNum; ++i) {
        const ZV_DEVICE_INFO* info = list.pDeviceInfo[i];
        printf("  [%u] %s %s serial %s", i, info->chManufacturerName, info->chModelName, info->chSerialNumber);
        /* Only GigE and USB3 entries print transport details. Other layers print just the common
           fields and the access status. */
        if (info->nTLayerType == ZV_TLAYER_GIGE) {
            printf(" GigE ");
            printIp(info->SpecialInfo.stGigEInfo.nCurrentIp);
            printf(" on %s", info->SpecialInfo.stGigEInfo.chAdapterName);
        } else if (info->nTLayerType == ZV_TLAYER_USB3) {
            printf(" USB3 %s", info->SpecialInfo.stUsb3Info.chDeviceGUID);
        }
        printf(" access status %u\n", info->nAccessStatus);
    }
    return 0;
}
