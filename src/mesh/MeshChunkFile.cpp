/*
 * Reads and writes nested chunks, each a tag, a 32-bit size and its content. The reader turns a
 * size into an end position, bounded by the parent's end, and callers pass that end down to the
 * reads inside. The writer cannot know a size beforehand, so it marks the place on opening and
 * fills it in on closing. Reads return a result code, while writes pass their outcome to Check.
 */
#include "mesh/MeshChunkFile.h"

#include "os/Assert.h"
#include "ryn/MeshFileSupport.h"

using Ryn::MeshFileSupport;

int MeshChunkReader::OpenFile(const char* form, MeshChunk& file) {
    if (!image_.HasData()) return kMeshNoData;
    if (!image_.ReadTag(kMeshFileTag)) return kMeshBadChunk;
    // The whole image acts as the parent, so the file chunk cannot claim more bytes than there
    // are.
    int result = ReadChunkEnd(MeshChunk{image_.Size()}, file);
    if (result != kMeshSuccess) return result;
    return image_.ReadTag(form) ? kMeshSuccess : kMeshBadChunk;
}

int MeshChunkReader::OpenChunk(const char* tag, const MeshChunk& parent, MeshChunk& chunk) {
    if (!image_.ReadTag(tag)) return kMeshBadChunk;
    return ReadChunkEnd(parent, chunk);
}

int MeshChunkReader::ReadChunkEnd(const MeshChunk& parent, MeshChunk& chunk) {
    KORVEX_ASSERT(parent.end <= image_.Size());
    uint32_t size;
    if (!image_.Read(size)) return kMeshBadChunk;
    // 64 bits: a size near 2^32 must not wrap round to an end inside the image.
    uint64_t end = image_.Position() + size;
    // The end counts from after the size field: at position 20 a size of 100 ends at 120, which a
    // parent ending at 110 refuses. The chunk is set only on success.
    if (end > parent.end) return kMeshBadChunk;
    chunk.end = end;
    return kMeshSuccess;
}

int MeshChunkReader::ReadVersion(const MeshChunk& chunk, uint32_t lowest, uint32_t highest, uint32_t& version) {
    // The first test keeps the unsigned difference in the second from wrapping when the position
    // is already past the end.
    if (chunk.end < image_.Position() || chunk.end - image_.Position() < 4 || !image_.Read(version))
        return kMeshBadChunk;
    return version >= lowest && version <= highest ? kMeshSuccess : kMeshBadVersion;
}

int MeshChunkReader::OpenVersioned(const char* tag, const MeshChunk& parent, uint32_t lowest, uint32_t highest,
                                   MeshChunk& chunk, uint32_t& version) {
    const int result = OpenChunk(tag, parent, chunk);
    return result == kMeshSuccess ? ReadVersion(chunk, lowest, highest, version) : result;
}

int MeshChunkReader::EndChunk(const MeshChunk& chunk) const {
    // Stopping short fails just as overrunning does, so unread content has to be passed with
    // SkipToEnd.
    return image_.Position() == chunk.end ? kMeshSuccess : kMeshBadChunk;
}

int MeshChunkReader::SkipToEnd(const MeshChunk& chunk) {
    return image_.AdvanceTo(chunk.end) ? kMeshSuccess : kMeshBadChunk;
}

int MeshChunkReader::ReadString(const MeshChunk& chunk, Ryn::String& text) {
    return MeshFileSupport::ReadPaddedString(image_, chunk.end, text) ? kMeshSuccess : kMeshBadChunk;
}

int MeshChunkReader::ReadString(const MeshChunk& chunk, Ryn::PString& text) {
    return MeshFileSupport::ReadPaddedString(image_, chunk.end, text) ? kMeshSuccess : kMeshBadChunk;
}

int MeshChunkReader::ReadString(const MeshChunk& chunk, std::unique_ptr<char[]>& text) {
    return MeshFileSupport::ReadPaddedString(image_, chunk.end, text) ? kMeshSuccess : kMeshBadChunk;
}

int64_t MeshChunkWriter::OpenFile(const char* form) {
    int64_t mark = OpenChunk(kMeshFileTag);
    // Written after the size mark, so the form counts as content, matching the reader, which takes
    // it after the size.
    WriteTag(form);
    return mark;
}

int64_t MeshChunkWriter::OpenChunk(const char* tag) {
    WriteTag(tag);
    int64_t mark = MeshFileSupport::MarkSizePos(file_);
    Check(mark >= 0);
    // Kept even when marking failed, so that the matching CloseChunk still finds its mark on top.
    open_.push_back(mark);
    return mark;
}

void MeshChunkWriter::CloseChunk(int64_t mark) {
    // Chunks close innermost first; closing an outer one early would leave the inner one's mark on
    // the stack.
    KORVEX_ASSERT(!open_.empty() && open_.back() == mark);
    if (!open_.empty()) open_.pop_back();
    Check(MeshFileSupport::WriteSizeAtMark(file_, mark));
}

void MeshChunkWriter::WriteTag(const char* tag) { Check(MeshFileSupport::WriteTag(file_, tag)); }
void MeshChunkWriter::WriteUInt32(uint32_t value) { Check(MeshFileSupport::WriteUInt32(file_, value)); }
void MeshChunkWriter::WriteFloat(float value) { Check(MeshFileSupport::WriteFloat(file_, value)); }
void MeshChunkWriter::WriteBlock(const void* data, uint32_t elementSize, uint32_t count) {
    Check(MeshFileSupport::WriteBlock(file_, data, elementSize, count));
}
void MeshChunkWriter::WriteString(std::string_view text) { Check(MeshFileSupport::WritePaddedString(file_, text)); }
