/*
 * The libFuzzer entry of one fuzz program: FUZZ_ENTRY names the entry
 * function (fuzz_runlist ...) it hands every input to.
 */
#include <cstddef>
#include <cstdint>

int FUZZ_ENTRY(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return FUZZ_ENTRY(data, size); }
