// A library a file could plant beside the pictures, under the name of one the viewer or a helper
// loads. Loaded, it leaves a mark in the working folder and ends the process before its main:
// what planted code could do with the user's rights. It answers the few names the programs take
// from the libraries it stands in for, so that the loader does not refuse it first.
#include <fcntl.h>
#include <unistd.h>

extern "C" {

__attribute__((constructor)) static void takeOver()
{
    int mark = open("taken-over", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (mark >= 0)
        close(mark);
    _exit(0);
}

// What the helpers take from the seccomp library.
void *seccomp_init() { return 0; }
int seccomp_attr_set() { return 0; }
int seccomp_rule_add_array() { return 0; }
int seccomp_load() { return 0; }
void seccomp_release() {}

// What the viewer takes from the colour library.
int cmsCloseProfile() { return 0; }
void *cmsCreateTransform() { return 0; }
void *cmsCreate_sRGBProfile() { return 0; }
void cmsDeleteTransform() {}
void cmsDoTransform() {}
void cmsDoTransformLineStride() {}
int cmsGetColorSpace() { return 0; }
int cmsGetDeviceClass() { return 0; }
int cmsIsTag() { return 0; }
void *cmsOpenProfileFromMem() { return 0; }
void cmsSetLogErrorHandler() {}

} // extern "C"
