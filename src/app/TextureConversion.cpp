#include "app/TextureConversion.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "mesh/CompressAsciiResource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "os/Assert.h"
#include "os/FileOpen.h"
#include "os/FolderList.h"
#include "results/ResultsLog.h"
#include "ryn/Alloc.h"
#include "ryn/AsciiTextureResource.h"
#include "ryn/Bitmap.h"
#include "ryn/File.h"
#include "ryn/String.h"
#include "soup/SoupPtr.h"

namespace {

constexpr char kSearchFailed[] = "Unable to search path: '$(FILE_NAME)'";
constexpr char kNoRelativePath[] = "Unable to determine relative path for '$(FILE_NAME)'";
constexpr char kRenameFailed[] = "Unable to rename file '$(FILE_NAME)' in subst '$(ARCHIVE)'";
constexpr char kInvalidSubst[] = "$qeltexture_invalid_subst";
constexpr char kOpenError[] = "$qeltexture_open_error";
constexpr char kLoadError[] = "$qeltexture_load_error";
constexpr char kLockError[] = "$qeltexture_lock_error";
constexpr char kWriteFailed[] = "Unable to write output file '$(FILE_NAME)'";
constexpr char kExceptionThrown[] = "Exception '$(ERROR)' thrown while processing '$(FILE_NAME)'";

// Chain flags of the three steps: main thread, worker, main thread; the
// poster never waits.
constexpr int32_t kLoadStepFlags = kCallMainThreadOnly | kCallNoEffect | kCallNoWait;
constexpr int32_t kWriteStepFlags = kCallNoWait | kCallWorkerOnly;
constexpr int32_t kReleaseStepFlags = kCallMainThreadOnly | kCallNoWait;
static_assert(kLoadStepFlags == 11 && kWriteStepFlags == 24 && kReleaseStepFlags == 9);

// Every job holds its decoded image from its load to its release: this many
// per worker keeps the workers busy without holding a whole folder's images.
constexpr int kJobsPerWorker = 2;
constexpr int kMinJobsInFlight = 2;

std::atomic<int32_t> g_loadedJobs{0};
std::atomic<int32_t> g_peakLoadedJobs{0};

// The process's conversion memory: what the started jobs' images may take.
class MemoryBudget {
public:
    uint64_t Capacity() {
        std::lock_guard<std::mutex> guard(lock_);
        return capacity_;
    }
    bool TryReserve(uint64_t bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        if (bytes > capacity_ || used_ > capacity_ - bytes) return false;
        used_ += bytes;
        peak_ = std::max(peak_, used_);
        return true;
    }
    void Release(uint64_t bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        KORVEX_ASSERT(bytes <= used_);
        used_ -= bytes;
    }
    uint64_t Used() {
        std::lock_guard<std::mutex> guard(lock_);
        return used_;
    }
    uint64_t Peak() {
        std::lock_guard<std::mutex> guard(lock_);
        return peak_;
    }
    void ResetPeak() {
        std::lock_guard<std::mutex> guard(lock_);
        peak_ = used_;
    }
    void SetCapacity(uint64_t bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        capacity_ = bytes;
    }

private:
    std::mutex lock_;
    uint64_t capacity_ = kConversionMemoryBytes;
    uint64_t used_ = 0;
    uint64_t peak_ = 0;
};

MemoryBudget& Memory() {
    static MemoryBudget budget;
    return budget;
}

void AddParameterised(ResultsLog& log, Severity severity, const char* text, const SoupPtr& parameters) {
    log.AddMessage(severity, KorvexPropertyPtr(), Ryn::String(text), &parameters);
}

// The path without the extension of its last component ("a.b/c.texture.txt"
// gives "a.b/c.texture"); unchanged when that component has none.
std::string WithoutLastExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// The bytes a regular file holds; 0 for anything else, a link included.
uint64_t RegularFileBytes(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return 0;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : uint64_t(size);
}

// The memory the conversion of the descriptor (the path as the walk has it)
// will hold, from its images' headers, and its image's name. 0 when they
// cannot be read: its load then fails before it decodes anything.
uint64_t MeasureDescriptor(const Ryn::PString& folderName, const std::string& path, std::string* image) {
    Ryn::PString name = folderName;
    std::string inner = path;
    if (!ResolveContentLocation(name, inner)) return 0;
    const std::string folder = GetContentFolderPath(name);
    const std::string base = ContentFolderBase(name);
    if (folder.empty() || base.empty() || !Ryn::File::StaysInside(inner.c_str())) return 0;
    std::vector<uint8_t> bytes;
    if (!os::ReadRegularFile(Ryn::File::Join(folder.c_str(), inner.c_str()).c_str(), size_t(Ryn::kMaxDescriptorBytes),
                             bytes))
        return 0;
    Ryn::DescriptorImageNames names;
    if (!Ryn::ReadDescriptor(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), names) ||
        names.primary.empty())
        return 0;
    *image = names.primary;
    KorvexResourceDatabase* database = ResourceDatabaseCache::Open(name, base.c_str());
    if (!database) return 0;
    auto info = [&](const std::string& file, Ryn::Bitmap::FileInfo* out) {
        std::string found;
        return Ryn::FindDescriptorImage(*database, inner, file, &found) &&
               Ryn::Bitmap::ReadFileInfo(found.c_str(), out);
    };
    uint64_t need = 0;
    Ryn::Bitmap::FileInfo primary, alpha;
    if (info(names.primary, &primary)) {
        const bool withAlpha = !names.alpha.empty() && info(names.alpha, &alpha);
        need = CompressAsciiResource::ConversionPeakBytes(primary, withAlpha ? &alpha : nullptr);
    }
    ResourceDatabaseCache::Release(database);
    return need;
}

}  // namespace

// The bounds an asset's outputs count against, shared by a walk's jobs.
class ConversionOutput {
public:
    // `presentBytes`: the files already there, old outputs among them, as
    // they stay until replaced.
    ConversionOutput(const ExtractionLimits& limits, const std::string& folder, uint64_t presentBytes)
        : budget_(limits, folder, presentBytes) {}
    // Whether an output of that many bytes may replace one of `kept` bytes;
    // else false with the bound's error. Once a bound is reached, nothing
    // more is.
    bool Take(uint64_t bytes, uint64_t kept, Ryn::PString* error) {
        const uint64_t more = bytes > kept ? bytes - kept : 0;
        std::lock_guard<std::mutex> guard(lock_);
        if (budget_.Take(more) == more) return true;
        *error = budget_.Error();
        return false;
    }
    // Whether a bound was reached, with its error.
    bool Reached(Ryn::PString* error) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!budget_.Exceeded()) return false;
        *error = budget_.Error();
        return true;
    }

private:
    std::mutex lock_;
    ExtractionBudget budget_;
};

namespace {

// The folder a pattern's last part is matched in ("." when it names none).
std::string ListedFolder(const std::string& pattern) {
    const size_t slash = pattern.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : pattern.substr(0, slash + 1);
}

// The folder (a path inside the named content folder, or with an empty name
// a path of its own) as it is listed; empty when it cannot be resolved.
std::string FolderToList(const Ryn::PString& folderName, const std::string& folder) {
    // Joined with a separator: "folder*" would list the folder's siblings.
    const std::string pattern = Ryn::File::Join(folder.c_str(), "*");
    const std::string resolved =
        folderName.IsEmpty() ? pattern : Ryn::File::Resolve(folderName.c_str(), pattern.c_str());
    return resolved.empty() ? std::string() : ListedFolder(resolved);
}

// An asset's folders listed once, by the path they are listed at: what is
// there counts against its bounds before the walk starts, and the walk then
// takes its entries from here.
using Listings = std::map<std::string, std::vector<os::FolderEntry>>;

// Lists the tree as the walk goes through it (links not followed); the bytes
// its regular files hold.
uint64_t ListTree(const Ryn::PString& folderName, const std::string& folder, Listings& listings) {
    const std::string listed = FolderToList(folderName, folder);
    std::vector<os::FolderEntry> entries;
    if (listed.empty() || listings.count(listed) != 0 || !os::ListFolderSized(listed.c_str(), entries)) return 0;
    uint64_t bytes = 0;
    for (const os::FolderEntry& entry : entries) {
        if (entry.isLink) continue;
        if (entry.isFolder)
            bytes += ListTree(folderName, Ryn::File::Join(folder.c_str(), entry.name.c_str()), listings);
        else
            bytes += entry.bytes;
    }
    listings.emplace(listed, std::move(entries));
    return bytes;
}

// Walks a folder tree, starting a job per descriptor while at most a few
// jobs per worker are unfinished.
class ConversionWalk {
public:
    // With `output`, the tree is an asset's folder whose outputs count
    // against its bounds. `listings`, when given, are its folders listed already.
    ConversionWalk(ResultsLog& log, ConversionOutput* output, const Listings* listings = nullptr)
        : log_(log), output_(output), listings_(listings) {}
    ~ConversionWalk() { Finish(); }

    // The folder given: not searched when a link leads to it.
    bool Start(const Ryn::PString& folderName, const std::string& folder);
    // False when this folder or one below it could not be searched.
    // `inTree`: the folder's path in the tree given ("" or ending in "/").
    bool Folder(const Ryn::PString& folderName, const std::string& folder, const std::string& inTree);
    // Waits for every job in order; false when any failed.
    bool Finish();

private:
    void WaitOldest();
    static size_t JobLimit() {
        return size_t(std::max(kMinJobsInFlight, kJobsPerWorker * CallbackQueue::CountWorkers()));
    }

    void SearchFailed(const std::string& folder);
    // Until the budget holds the bytes beside the other jobs' (running them
    // meanwhile); false for bytes it could never hold.
    bool Reserve(uint64_t bytes);

    ResultsLog& log_;
    ConversionOutput* output_;
    const Listings* listings_;
    std::deque<std::unique_ptr<QelTextureConvertFileRPC>> jobs_;
    bool jobsSucceeded_ = true;
};

// Whether a folder on the way from the content folder to the given one is a
// link: the jobs address their files by the path as given, so a linked
// folder would take their deletes and renames out of the content folder.
bool HasLinkBelowContentFolder(const Ryn::PString& folderName, const std::string& folder) {
    Ryn::PString name = folderName;
    std::string inner = folder;
    std::string base;
    if (name.IsEmpty()) {
        // A folder in no content folder: its jobs refuse every descriptor.
        if (!ResolveContentLocation(name, inner)) return false;
        base = GetContentFolderPath(name);
    } else {
        base = Ryn::File::ResolveFolder(name.c_str());
    }
    std::string path = base;
    size_t start = 0;
    while (start <= inner.size()) {
        size_t end = inner.find_first_of("/\\", start);
        if (end == std::string::npos) end = inner.size();
        const std::string part = inner.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        path = Ryn::File::Join(path.c_str(), part.c_str());
        if (Ryn::File::IsLink(path.c_str())) return true;
    }
    return false;
}

void ConversionWalk::SearchFailed(const std::string& folder) {
    SoupPtr parameters;
    parameters.SetNamedTag(Ryn::PString("file_name"), std::string_view(folder));
    AddParameterised(log_, Severity::Error, kSearchFailed, parameters);
}

bool ConversionWalk::Start(const Ryn::PString& folderName, const std::string& folder) {
    if (HasLinkBelowContentFolder(folderName, folder)) {
        SearchFailed(folder);
        return false;
    }
    return Folder(folderName, folder, std::string());
}

bool ConversionWalk::Folder(const Ryn::PString& folderName, const std::string& folder, const std::string& inTree) {
    const std::string listed = FolderToList(folderName, folder);
    const std::vector<os::FolderEntry>* entries = nullptr;
    if (listings_ && !listed.empty()) {
        const auto known = listings_->find(listed);
        if (known != listings_->end()) entries = &known->second;
    }
    // The listing's types, not a look-up per entry.
    std::vector<os::FolderEntry> own;
    if (!entries && !listed.empty() && os::ListFolderTyped(listed.c_str(), own)) entries = &own;
    if (!entries) {
        SearchFailed(folder);
        return false;
    }

    bool searched = true;
    for (const os::FolderEntry& entry : *entries) {
        const std::string& name = entry.name;
        // A link is never followed: a linked folder could lead out of the
        // tree or round it, a linked descriptor would convert another file.
        if (entry.isLink) continue;
        const std::string child = Ryn::File::Join(folder.c_str(), name.c_str());
        if (entry.isFolder) {
            if (!Folder(folderName, child, inTree + name + "/")) searched = false;
            continue;
        }
        if (!IsTextureTxtFile(name.c_str())) continue;
        while (jobs_.size() >= JobLimit()) WaitOldest();
        std::string image;
        const uint64_t need = MeasureDescriptor(folderName, child, &image);
        auto job = std::make_unique<QelTextureConvertFileRPC>();
        if (Reserve(need))
            job->SetReservedBytes(need);
        else
            job->SetRefusedImage(image);
        job->SetOutput(output_);
        if (output_) job->SetInAsset(inTree + name);
        jobs_.push_back(std::move(job));
        QelTextureConvertFileRPC::Start(folderName, jobs_.back().get(), child, &log_);
    }
    return searched;
}

bool ConversionWalk::Reserve(uint64_t bytes) {
    if (bytes > Memory().Capacity()) return false;
    while (!Memory().TryReserve(bytes)) {
        if (!jobs_.empty()) {
            WaitOldest();
        } else if (CallbackQueue::Dispatch(0) == 0) {
            // Held by another walk of the process: its jobs end on their own.
            WaitForMainThreadWork(10);
        }
    }
    return true;
}

void ConversionWalk::WaitOldest() {
    KORVEX_ASSERT(!jobs_.empty());
    QelTextureConvertFileRPC& job = *jobs_.front();
    job.Wait();
    if (!job.Succeeded()) jobsSucceeded_ = false;
    jobs_.pop_front();
}

bool ConversionWalk::Finish() {
    while (!jobs_.empty()) WaitOldest();
    return jobsSucceeded_;
}

}  // namespace

namespace {

int32_t Convert(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log,
                ConversionOutput* output, const Listings* listings = nullptr) {
    ConversionWalk walk(log, output, listings);
    const bool searched = walk.Start(folderName, folderPath);
    const bool converted = walk.Finish();
    return searched && converted ? kTextureConversionComplete : kTextureConversionFailed;
}

}  // namespace

int32_t ConvertTexturesInFolder(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log) {
    return Convert(folderName, folderPath, log, nullptr);
}

int32_t ConvertTexturesInFolder(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log,
                                const ExtractionLimits& outputLimits) {
    const std::string folder =
        folderName.IsEmpty() ? folderPath : Ryn::File::Resolve(folderName.c_str(), folderPath.c_str());
    Listings listings;
    const uint64_t present = ListTree(folderName, folderPath, listings);
    ConversionOutput output(outputLimits, folder, present);
    return Convert(folderName, folderPath, log, &output, &listings);
}

int32_t ConvertAssetTextures(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log) {
    return ConvertTexturesInFolder(folderName, folderPath, log);
}

// ---- One job ----

QelTextureConvertFileRPC::~QelTextureConvertFileRPC() {
    // The walk waits for every chain; a job given up early still ends clean.
    if (reservedBytes_ != 0) Memory().Release(reservedBytes_);
    if (resource_) resource_->ReleaseReference();
    if (database_) ResourceDatabaseCache::Release(database_);
}

void QelTextureConvertFileRPC::Start(const Ryn::PString& folderName, QelTextureConvertFileRPC* job,
                                     const std::string& descriptorPath, ResultsLog* log) {
    job->folderName_ = folderName;
    job->workingPath_ = descriptorPath;
    job->log_ = log;
    job->success_ = true;
    job->database_ = nullptr;
    job->resource_ = nullptr;
    job->resourceLocked_ = false;
    job->locked_ = false;
    job->movedAside_ = false;
    job->Prepare();
    using Step = TCXCallbackCPPVoidPtr<QelTextureConvertFileRPC>;
    job->chain_.Add(kLoadStepFlags, Ryn::Alloc::New<Step>(job, &QelTextureConvertFileRPC::LoadAndLock));
    job->chain_.Add(kWriteStepFlags, Ryn::Alloc::New<Step>(job, &QelTextureConvertFileRPC::WriteOutput));
    job->chain_.Add(kReleaseStepFlags, Ryn::Alloc::New<Step>(job, &QelTextureConvertFileRPC::Release));
    job->chain_.Start();
}

void QelTextureConvertFileRPC::Fail(const char* text, const std::string& fileName, const Ryn::PString& archive) {
    success_ = false;
    SoupPtr parameters;
    if (!fileName.empty()) parameters.SetNamedTag(Ryn::PString("file_name"), std::string_view(fileName));
    if (!archive.IsEmpty()) parameters.SetNamedTag(Ryn::PString("archive"), archive.View());
    AddParameterised(*log_, Severity::Error, text, parameters);
}

void QelTextureConvertFileRPC::Prepare() {
    const std::string descriptor = workingPath_;
    std::string inner = descriptor;
    if (!ResolveContentLocation(folderName_, inner)) {
        // Nothing below may touch a file: the name is empty from here on.
        folderName_ = Ryn::PString();
        Fail(kNoRelativePath, descriptor);
        return;
    }

    ownPath_ = inner;
    if (inAsset_ && inner.size() >= descriptorInAsset_.size() &&
        inner.compare(inner.size() - descriptorInAsset_.size(), std::string::npos, descriptorInAsset_) == 0)
        assetPrefix_ = inner.substr(0, inner.size() - descriptorInAsset_.size());

    outputPath_ = WithoutLastExtension(inner);
    // A folder of one's own loses an old output first, so a failed
    // conversion leaves none behind. An asset's output may have come
    // without the image to make it again: it stays until replaced.
    const std::string folderPath = GetContentFolderPath(folderName_);
    if (!inAsset_ && !folderPath.empty() && Ryn::File::StaysInside(outputPath_.c_str()))
        Ryn::File::Unlink(Ryn::File::Join(folderPath.c_str(), outputPath_.c_str()).c_str());

    workingPath_ = WithoutLastExtension(WithoutLastExtension(inner)) + kConvertTextureExtension;
    // Never over a file at the temporary name: a user's own, or one made
    // while this job looked.
    if (!RenameContentFile(folderName_, ownPath_, workingPath_, RenameTarget::kKeep)) {
        Fail(kRenameFailed, Shown(ownPath_), folderName_);
        return;
    }
    movedAside_ = true;
    temporaryPath_ = workingPath_;
    workingPath_ = WithoutLastExtension(workingPath_);
}

int32_t QelTextureConvertFileRPC::LoadAndLock(CallbackArgument) {
    // A job whose preparation failed has no file of its own to load.
    if (!movedAside_) return 0;
    if (!refusedImage_.empty()) {
        success_ = false;
        SoupPtr parameters;
        parameters.SetNamedTag(Ryn::PString("file_name"), std::string_view(Shown(ownPath_)));
        parameters.SetNamedTag(Ryn::PString("image"), std::string_view(refusedImage_));
        AddParameterised(*log_, Severity::Error, kConversionTooLarge, parameters);
        return 0;
    }

    const std::string base = ContentFolderBase(folderName_);
    database_ = base.empty() ? nullptr : ResourceDatabaseCache::Open(folderName_, base.c_str());
    if (!database_) {
        Fail(kInvalidSubst, std::string(), folderName_);
        return 0;
    }
    // The user knows the descriptor by its own name, not by the resource's.
    if (!database_->Exists(temporaryPath_.c_str())) {
        Fail(kOpenError, Shown(ownPath_), folderName_);
        return 0;
    }
    // Made directly for the moved file, which is what the resource type of
    // its temporary extension would make; our engine names a resource by
    // its file.
    resource_ = new CompressAsciiResource(Ryn::PString(temporaryPath_), database_);  // one reference, ours
    options_ = Ryn::Options();
    options_.ProcessRaw(kConversionOptions);
    resource_->SetOptions(&options_);
    resourceLocked_ = true;
    if (resource_->Lock() != 0) {
        Fail(kLoadError, Shown(ownPath_), folderName_);
        return 0;
    }
    loaded_ = true;
    const int32_t loaded = g_loadedJobs.fetch_add(1) + 1;
    int32_t peak = g_peakLoadedJobs.load();
    while (loaded > peak && !g_peakLoadedJobs.compare_exchange_weak(peak, loaded)) {
    }
    // The engine's own lock: the compressing one would build the slices
    // here, on the main thread.
    if (!resource_->Ryn::AsciiTextureResource::GetMipLock()) {
        Fail(kLockError, Shown(ownPath_), folderName_);
        resource_->Unlock();
        resourceLocked_ = false;
        return 0;
    }
    locked_ = true;
    return 0;
}

void QelTextureConvertFileRPC::WriteFailed() {
    // Held across both: another job's message must not come between the
    // failure and the compressor's text about it.
    log_->Lock();
    Fail(kWriteFailed, Shown(outputPath_));
    const Ryn::PString& error = resource_->GetLastCompressionError();
    if (!error.IsEmpty()) log_->AddMessage(Severity::Note, KorvexPropertyPtr(), Ryn::String(error.View()));
    log_->Unlock();
}

void QelTextureConvertFileRPC::OutputRefused(const Ryn::PString& bound) {
    log_->Lock();
    Fail(kWriteFailed, Shown(outputPath_));
    log_->AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(bound.View()));
    log_->Unlock();
}

void QelTextureConvertFileRPC::ExceptionThrown(const std::string& what) {
    success_ = false;
    SoupPtr parameters;
    parameters.SetNamedTag(Ryn::PString("error"), std::string_view(what));
    parameters.SetNamedTag(Ryn::PString("file_name"), std::string_view(Shown(outputPath_)));
    AddParameterised(*log_, Severity::Error, kExceptionThrown, parameters);
}

int32_t QelTextureConvertFileRPC::WriteOutput(CallbackArgument) {
    if (locked_) {
        // An exception left here would end the process: whatever the writer
        // or the compressor throws becomes this job's failure.
        try {
            if (beforeSaveForTesting_) beforeSaveForTesting_();
            const bool accelerate = !IsAccelerationDisabled();
            // Past the asset's bounds not a byte of the output is written;
            // once one is reached, nothing more is compressed either.
            Ryn::PString bound;
            if (output_ && output_->Reached(&bound)) {
                OutputRefused(bound);
            } else if (!resource_->BuildCompressedSlices(accelerate)) {
                WriteFailed();
            } else if (output_ && !output_->Take(resource_->GetCompressedFileBytes(), KeptOutputBytes(), &bound)) {
                OutputRefused(bound);
            } else if (!resource_->WriteCompressed(folderName_, outputPath_.c_str())) {
                WriteFailed();
            }
        } catch (const std::exception& e) {
            ExceptionThrown(e.what());
        } catch (...) {
            ExceptionThrown("unknown exception");
        }
    }
    MoveBack();
    return 0;
}

void QelTextureConvertFileRPC::MoveBack() {
    if (!movedAside_) return;
    movedAside_ = false;
    // Stranded under its temporary name, the descriptor would be lost to
    // its asset: say so, and the folder does not count as converted.
    if (!RenameContentFile(folderName_, temporaryPath_, ownPath_))
        Fail(kRenameFailed, Shown(temporaryPath_), folderName_);
}

std::string QelTextureConvertFileRPC::Shown(const std::string& path) const {
    if (assetPrefix_.empty() || path.compare(0, assetPrefix_.size(), assetPrefix_) != 0) return path;
    return path.substr(assetPrefix_.size());
}

uint64_t QelTextureConvertFileRPC::KeptOutputBytes() const {
    if (!inAsset_) return 0;
    const std::string folder = GetContentFolderPath(folderName_);
    if (folder.empty() || !Ryn::File::StaysInside(outputPath_.c_str())) return 0;
    return RegularFileBytes(Ryn::File::Join(folder.c_str(), outputPath_.c_str()));
}

int32_t QelTextureConvertFileRPC::Release(CallbackArgument) {
    if (locked_) resource_->GetMipUnlock();
    locked_ = false;
    if (resourceLocked_) resource_->Unlock();
    resourceLocked_ = false;
    if (loaded_) g_loadedJobs.fetch_sub(1);
    loaded_ = false;
    if (reservedBytes_ != 0) Memory().Release(reservedBytes_);
    reservedBytes_ = 0;
    if (resource_) resource_->ReleaseReference();
    resource_ = nullptr;
    ResourceDatabaseCache::Release(database_);
    database_ = nullptr;
    return 0;
}

bool QelTextureConvertFileRPC::IsAccelerationDisabled() { return QueryDaemonOption(); }

int32_t QelTextureConvertFileRPC::GetPeakLoadedJobs() { return g_peakLoadedJobs.load(); }

void QelTextureConvertFileRPC::ResetPeakLoadedJobs() { g_peakLoadedJobs.store(g_loadedJobs.load()); }

uint64_t QelTextureConvertFileRPC::GetReservedBytes() { return Memory().Used(); }

uint64_t QelTextureConvertFileRPC::GetPeakReservedBytes() { return Memory().Peak(); }

void QelTextureConvertFileRPC::ResetPeakReservedBytes() { Memory().ResetPeak(); }

void QelTextureConvertFileRPC::SetMemoryBudgetForTesting(uint64_t bytes) { Memory().SetCapacity(bytes); }
