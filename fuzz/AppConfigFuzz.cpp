// ombrelix.conf: any bytes are read without a fault and written back byte for byte, and a
// value set reads back as set, on one line.

#include "fuzz/FuzzFile.h"
#include "platform/AppConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CFuzzFolder folder;
    const std::string input = folder.Write("input.conf", data, size);
    const std::string output = folder.File("saved.conf");
    CAppConfig config;
    std::string error;
    if (!config.Load(input, error)) {
        return 0;
    }
    FUZZ_CHECK(config.Save(output, error));
    FUZZ_CHECK(CFuzzFolder::Read(output) == std::string(reinterpret_cast<const char*>(data), size));

    config.Set("fuzz", "key", "a\nb\rc");
    FUZZ_CHECK(config.Save(output, error));
    CAppConfig back;
    FUZZ_CHECK(back.Load(output, error));
    FUZZ_CHECK(back.Get("fuzz", "key") == "a b c");
    return 0;
}
