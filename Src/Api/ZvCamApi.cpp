#include "Api/ZvCamApi.h"

extern "C" ZV_API uint32_t ZV_GetSdkVersion(void) { return ZV_SDK_VERSION; }
