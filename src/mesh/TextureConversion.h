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

// What ConvertTexturesInFolder answers when every descriptor converted, and
// when the folder could not be searched or any descriptor failed.
constexpr int32_t kTextureConversionComplete = 2;
constexpr int32_t kTextureConversionFailed = 0;

// The options every conversion attaches to its resource.
inline constexpr char kConversionOptions[] = "-Automip=none -Compression=auto";

// Converts every descriptor under the folder (a path inside the named content
// folder, or with an empty name a path of its own). Links are never
// followed: a given folder that is one, or lies below one inside its
// content folder, is not searched. kTextureConversionComplete when all converted, else
// kTextureConversionFailed; every failure is a message in the log.
int32_t ConvertTexturesInFolder(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log);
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

private:
    void Prepare();
    int32_t LoadAndLock(CallbackArgument);
    int32_t WriteOutput(CallbackArgument);
    int32_t Release(CallbackArgument);

    // Files a message of the table, clearing the success flag.
    void Fail(const char* text, const std::string& fileName, const Ryn::PString& archive);
    void Fail(const char* text, const std::string& fileName) { Fail(text, fileName, Ryn::PString()); }
    void WriteFailed();
    void ExceptionThrown(const std::string& what);
    void MoveBack();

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
};
