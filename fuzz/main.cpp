// One libFuzzer executable per target; VISMORA_FUZZ_BODY names the body, VISMORA_FUZZ_EXTENSION
// the picture kind for the loader targets.
#include "fuzz/bodies.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Image plugins and the helper processes want an application object.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
#ifdef VISMORA_FUZZ_EXTENSION
    FuzzBodies::picture(VISMORA_FUZZ_EXTENSION, data, size);
#else
    FuzzBodies::VISMORA_FUZZ_BODY(data, size);
#endif
    return 0;
}
