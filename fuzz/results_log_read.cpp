// Reads a results log from arbitrary bytes, as the client does with a
// daemon's reply, then writes it back and reads that again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "results/ResultsLog.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* input = new Ryn::DynamicBuffer;
    if (size) input->Write(data, static_cast<uint32_t>(size));
    input->SetPosition(0);
    TBuffer stream(input, true);

    ResultsLog log;
    log.Read(stream);
    int32_t count = log.GetEntries().Count();
    // Each entry takes at least 12 bytes of the stream.
    if (size_t(count) * 12 > size) std::abort();

    TBuffer copy(new Ryn::DynamicBuffer, true);
    log.Write(copy, 0);
    copy.Rewind();
    ResultsLog again;
    again.Read(copy);
    if (again.GetEntries().Count() != count || again.GetErrors() != log.GetErrors() ||
        again.GetWarnings() != log.GetWarnings() || copy.GetError() != 0)
        std::abort();
    return 0;
}
