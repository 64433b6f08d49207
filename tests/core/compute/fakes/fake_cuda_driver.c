/* Stand-in for the NVIDIA driver library: reports FAKE_DEVICE_COUNT devices. */
#ifndef FAKE_DEVICE_COUNT
#define FAKE_DEVICE_COUNT 1
#endif
__attribute__((visibility("default"))) int cuInit(unsigned int flags) { return flags == 0 ? 0 : 1; }
__attribute__((visibility("default"))) int cuDeviceGetCount(int* count) {
    *count = FAKE_DEVICE_COUNT;
    return 0;
}
