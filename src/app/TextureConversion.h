// Conversion of the texture descriptors ("*.texture.txt") of a folder tree
// into compressed ".texture" files beside them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/CallbackQueue.h"
#include "ryn/Options.h"
#include "ryn/PString.h"

class ResultsLog;
class KorvexResourceDatabase;
class CompressAsciiResource;
struct ExtractionLimits;
class ConversionOutput;

// What ConvertTexturesInFolder answers when every descriptor converted, and
// when the folder could not be searched or any descriptor failed.
constexpr int32_t kTextureConversionComplete = 2;
constexpr int32_t kTextureConversionFailed = 0;

// The options every conversion attaches to its resource.
inline constexpr char kConversionOptions[] = "-Automip=none -Compression=auto";

// The refusal; "file_name" is the descriptor, "image" its image.
inline constexpr char kConversionTooLarge[] =
    "The image '$(IMAGE)' of '$(FILE_NAME)' needs more memory than a conversion may take";

// Converts every descriptor under the folder (a path inside the named content
// folder, or with an empty name a path of its own). Links are never
// followed: a given folder that is one, or lies below one inside its
// content folder, is not searched. kTextureConversionComplete when all converted, else
// kTextureConversionFailed; every failure is a message in the log. An output
// already there goes before its descriptor converts, so a failed conversion
// leaves none. Messages name files by their path in the content folder.
int32_t ConvertTexturesInFolder(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log);
// The same for the folder of an asset (the daemon's conversions), with the
// outputs counted against its bounds: the files already in the folder and
// every output written must stay within `outputLimits` (size and free
// space), else the output is not written and the limit's error follows the
// write failure. An output already there goes only when its replacement is
// written: an asset may come with compiled textures and without the images
// of their descriptors. Messages name files by their path in the asset.
int32_t ConvertTexturesInFolder(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log,
                                const ExtractionLimits& outputLimits);
// The same; what the compresstexture command calls.
int32_t ConvertAssetTextures(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log);

// One descriptor's conversion: prepared on the caller's thread, then loaded
// on the main thread, compressed and written on a worker, released on the
// main thread, one step after another through its chain.
class QelTextureConvertFileRPC {
public:
    QelTextureConvertFileRPC() = default;
    // Wait for a started job first.
    ~QelTextureConvertFileRPC();
    QelTextureConvertFileRPC(const QelTextureConvertFileRPC&) = delete;
    QelTextureConvertFileRPC& operator=(const QelTextureConvertFileRPC&) = delete;

    // Fills the job, prepares it and starts its chain.
    static void Start(const Ryn::PString& folderName, QelTextureConvertFileRPC* job, const std::string& descriptorPath,
                      ResultsLog* log);
    // Until the chain has run, pumping main-thread calls meanwhile.
    void Wait() { chain_.Wait(); }
    bool Succeeded() const { return success_; }

    // Asks the daemon (request 181); true when it says so or cannot be asked.
    static bool IsAccelerationDisabled();

    // Tests: called in the write step just before the save, inside its
    // exception handling (to throw from there). Set before Start.
    void SetBeforeSaveForTesting(std::function<void()> call) { beforeSaveForTesting_ = std::move(call); }

    // The most jobs that held a loaded image at once since the last reset:
    // what bounds a walk's memory (tests, benchmarks).
    static int32_t GetPeakLoadedJobs();
    static void ResetPeakLoadedJobs();

    // The memory this job holds of the process's conversion budget, given
    // back when its resource is released. Set before Start.
    void SetReservedBytes(uint64_t bytes) { reservedBytes_ = bytes; }
    // The outputs' bounds this job's output counts against (not owned). Set
    // before Start.
    void SetOutput(ConversionOutput* output) { output_ = output; }
    // Refuses the conversion for the image (named in the descriptor), which
    // could never fit the budget: the job fails without loading. Set before
    // Start.
    void SetRefusedImage(const std::string& image) { refusedImage_ = image; }
    // The job converts in an asset's folder: an old output stays until its
    // replacement is written, and messages name the descriptor (and the
    // files beside it) by its path in the asset. Set before Start.
    void SetInAsset(const std::string& descriptorInAsset) {
        inAsset_ = true;
        descriptorInAsset_ = descriptorInAsset;
    }

    // The process's conversion budget: bytes held now, and the most held
    // at once since the last reset.
    static uint64_t GetReservedBytes();
    static uint64_t GetPeakReservedBytes();
    static void ResetPeakReservedBytes();
    // Tests: the budget's size instead of kConversionMemoryBytes.
    static void SetMemoryBudgetForTesting(uint64_t bytes);

private:
    void Prepare();
    int32_t LoadAndLock(CallbackArgument);
    int32_t WriteOutput(CallbackArgument);
    int32_t Release(CallbackArgument);

    // Files a message of the table, clearing the success flag.
    void Fail(const char* text, const std::string& fileName, const Ryn::PString& archive);
    void Fail(const char* text, const std::string& fileName) { Fail(text, fileName, Ryn::PString()); }
    void WriteFailed();
    // The output would pass the asset's bounds: the write failure and the bound's error.
    void OutputRefused(const Ryn::PString& bound);
    void ExceptionThrown(const std::string& what);
    void MoveBack();
    // A path inside the content folder as messages name it.
    std::string Shown(const std::string& path) const;
    // The bytes of the output the job replaces; 0 when none stays for it.
    uint64_t KeptOutputBytes() const;

    Ryn::PString folderName_;
    std::string workingPath_;
    ResultsLog* log_ = nullptr;
    bool success_ = true;
    KorvexWorkerCallChain chain_;
    KorvexResourceDatabase* database_ = nullptr;
    CompressAsciiResource* resource_ = nullptr;
    bool resourceLocked_ = false;  // the load's lock, paired with an unlock whatever it answered
    bool loaded_ = false;          // counted among the jobs holding an image
    bool locked_ = false;          // the engine mip lock
    bool movedAside_ = false;
    std::string temporaryPath_;
    std::string ownPath_;
    std::string outputPath_;
    Ryn::Options options_;
    std::function<void()> beforeSaveForTesting_;
    uint64_t reservedBytes_ = 0;
    ConversionOutput* output_ = nullptr;
    std::string refusedImage_;
    bool inAsset_ = false;
    std::string descriptorInAsset_;
    // What the paths in the content folder start with that their paths in
    // the asset do not.
    std::string assetPrefix_;
};
