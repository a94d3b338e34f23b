// libFuzzer target for the asset archive reader: the record walk over any
// bytes (archive id 7), every record wanted, so each soup is read inside its
// record. The walk must end; a refused archive files exactly one error and
// an accepted one none; each entry handed over names its record's KUID and
// comes with one of the two install modes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelArchive.h"
#include "results/ResultsLog.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

namespace {

constexpr int32_t kArchiveId = 7;

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ryn::DynamicBuffer bytes;
    if (size) bytes.Write(data, uint32_t(size));
    bytes.SetPosition(0);
    TBuffer stream(&bytes, false);

    ResultsLog log;
    size_t taken = 0;
    const bool ok = WalkQelArchive(
        stream, kArchiveId, &log, [](const KUID&) { return true; },
        [&taken](const KUID& kuid, ContentPackage& entry, int32_t mode) {
            Require(ContentPackage::GetEntryKUID(entry) == kuid);
            Require(mode == kQelInstallCommit || mode == (kQelInstallCommit | kQelInstallCommitFlag8));
            entry.CountAssets();
            ++taken;
        });
    Require(log.GetErrors() == (ok ? 0 : 1));
    // Each record takes at least its KUID, its end position and one byte.
    Require(taken * 13 <= size);
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
