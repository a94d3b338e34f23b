/*
 * Keeps world items in numbered slots, saves and loads them in two stream formats, and files them
 * by map tile when a grid is wanted. A load takes one record after another: it checks index and
 * length, fills the process-wide stream state, then lets the item in that slot read its data or
 * has a registered factory make a new one. The list owns the items it holds, and an item's list_
 * and index_ mirror its slot. Slots are reached through a table of pages, so the list can grow
 * while a loop by index runs over it.
 */
#include "natives/WorldList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "soup/Stream.h"

namespace {

constexpr int32_t kTileMin = INT16_MIN;
constexpr int32_t kTileMax = INT16_MAX;

// One axis: whole tiles leave the offset; the tile stops at the 16-bit
// range and the offset keeps what the tile could not take.
void NormaliseAxis(float& offset, int16_t& tile) {
    // NaN would pass through the clamp below unchanged, and casting it to an integer is undefined.
    if (!std::isfinite(offset)) offset = 0.0f;
    // Beyond the tile range the step is cut there, so the cast stays defined.
    const double scaled = std::clamp(double(offset * (1.0f / kWorldTileSize) + 0.0001f), -131072.0, 131072.0);
    // The cast cuts towards zero, so a negative offset needs one step more to land in the tile
    // below: -100 scales to about -0.139, casts to 0, becomes -1 and leaves an offset of 620. The
    // small bias keeps exact edges right: -720 scales to -0.9999 and steps by -1, not -2.
    int32_t step = int32_t(scaled);
    if (offset < 0.0f) step -= 1;
    // Only the tiles really moved are taken off the offset. Tile 32760 with offset 7920 asks for
    // 11 tiles, gets 7 and keeps 7920 - 5040 = 2880.
    const int32_t moved = std::clamp(int32_t(tile) + step, kTileMin, kTileMax);
    offset -= float(moved - tile) * kWorldTileSize;
    tile = int16_t(moved);
}

using FactoryList = BlockList<WorldItemFactory*, 16>;
// Made by the first factory's constructor and freed by the last one's destructor. A plain pointer
// starts as null before any constructor runs, so factories that are global objects can register in
// any order.
FactoryList* g_factories = nullptr;

// Holds default values except while a StreamStateScope is alive.
WorldListStreamState g_streamState;

// Makes the record's values visible to the item for one load or save.
class StreamStateScope {
public:
    // Saving the old values lets scopes nest: an item that loads another list inside its own load
    // finds its own values again afterwards.
    StreamStateScope(const KUID& kuid, uintptr_t factoryContext, uint32_t stamp) : saved_(g_streamState) {
        g_streamState.kuid = kuid;
        g_streamState.factoryContext = factoryContext;
        g_streamState.listStamp = stamp;
    }
    ~StreamStateScope() { g_streamState = saved_; }
    StreamStateScope(const StreamStateScope&) = delete;
    StreamStateScope& operator=(const StreamStateScope&) = delete;

private:
    WorldListStreamState saved_;
};

// A stream index names a slot only when it is below the table's limit (and
// the count, where the format asks for that); a negative one never does.
bool IndexBelow(int32_t index, int32_t limit) { return uint32_t(index) < uint32_t(limit); }

// The absolute end of a block whose int32 length field stands at start;
// -1 when the length is negative or the end lies past the stream.
int64_t BlockEnd(int32_t start, int32_t length, int64_t size) {
    if (length < 0) return -1;
    // Added in 64 bits because start plus length can pass the int32 range. A length field at 100
    // holding 20 covers data from 104 up to 124, so a size of 124 is accepted and 123 is not.
    const int64_t end = int64_t(start) + 4 + length;
    return end <= size ? end : -1;
}

}  // namespace

// Handles x and y apart and leaves z alone. The dirty mark is set even when no tile changed.
void MapPosition::Normalise() {
    NormaliseAxis(x, tileX);
    NormaliseAxis(y, tileY);
    dirty = 1;
}

WorldBaseItem::~WorldBaseItem() = default;
WorldFactoryItem::~WorldFactoryItem() = default;

WorldListItem::~WorldListItem() {
    // The derived parts are already gone here, so RemoveItem reaches the empty OnRemovedFromList
    // of this class. Code that wants an override to run must call RemoveItem before deleting, as
    // DeleteMatching does.
    if (list_) list_->RemoveItem(this);
}

WorldItemFactory::WorldItemFactory(uint32_t key, const Ryn::PString& name) : key_(key), name_(name) {
    if (!g_factories) g_factories = Ryn::Alloc::New<FactoryList>();
    // Added at the end, so CreateWorldItem's search from the front finds the earliest factory of a
    // key.
    g_factories->PushBack(this);
}

WorldItemFactory::~WorldItemFactory() {
    if (!g_factories) return;
    g_factories->Erase(g_factories->Find(this));
    if (g_factories->Count() == 0) {
        Ryn::Alloc::Delete(g_factories);
        g_factories = nullptr;
    }
}

// The search stops at the first factory with the key, even if that one returns null. The caller
// owns the result.
WorldBaseItem* CreateWorldItem(uint32_t key, uintptr_t factoryContext, TStream& stream) {
    if (!g_factories) return nullptr;
    for (auto it = g_factories->Begin(); !it.IsEnd(); it.Next()) {
        WorldItemFactory* factory = *it.Get();
        if (factory->GetKey() == key) return factory->CreateItem(factoryContext, stream);
    }
    return nullptr;
}

const WorldListStreamState& CurrentWorldListStreamState() { return g_streamState; }

// ---- WorldGrid ----

void WorldGrid::AddItem(WorldListItem* item) {
    // Both corners are offsets from the same tile and are normalised separately to find the tiles
    // they fall in. With tileX 10, minX -50 and maxX 800 the corners land in tiles 9 and 11, so
    // the item is filed under 9, 10 and 11.
    const WorldBounds bounds = item->GetBounds();
    MapPosition low{bounds.tileX, bounds.tileY, bounds.minX, bounds.minY, bounds.minZ, 0};
    MapPosition high{bounds.tileX, bounds.tileY, bounds.maxX, bounds.maxY, bounds.maxZ, 0};
    low.Normalise();
    high.Normalise();
    // The counters are wider than a tile index: a 16-bit one could never exceed a high tile of
    // 32767 and the loop would not end.
    for (int32_t tx = low.tileX; tx <= high.tileX; ++tx) {
        for (int32_t ty = low.tileY; ty <= high.tileY; ++ty) {
            tiles_[PackTile(int16_t(tx), int16_t(ty))].insert(item);
        }
    }
}

// Searches every tile instead of asking for the bounds again, because the item may have moved
// since it was added. Emptied tiles are dropped, so ItemsAt gives null for them and TileCount
// counts occupied tiles.
void WorldGrid::RemoveItem(WorldListItem* item) {
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        it->second.erase(item);
        it = it->second.empty() ? tiles_.erase(it) : std::next(it);
    }
}

const std::set<WorldListItem*>* WorldGrid::ItemsAt(int16_t tileX, int16_t tileY) const {
    auto it = tiles_.find(PackTile(tileX, tileY));
    return it == tiles_.end() ? nullptr : &it->second;
}

// ---- WorldList ----

WorldList::WorldList(bool withGrid, uintptr_t factoryContext) : factoryContext_(factoryContext) {
    if (withGrid) grid_ = Ryn::Alloc::New<WorldGrid>();
}

WorldList::~WorldList() {
    // Clear still uses the grid, so the grid is deleted after it.
    Clear();
    Ryn::Alloc::Delete(grid_);
}

// Index 2500 is slot 452 of page 2. Grow raises count_ only once the pages exist, which is what
// the assertion relies on.
WorldListItem** WorldList::Slot(int32_t index) const {
    if (!IndexBelow(index, count_)) return nullptr;
    WorldListItem** page = pages_[index / kPageSlots];
    KORVEX_ASSERT(page);
    return &page[index % kPageSlots];
}

WorldListItem* WorldList::At(int32_t index) const {
    WorldListItem** slot = Slot(index);
    return slot ? *slot : nullptr;
}

// The pages themselves stay where they are and only the table of pointers is replaced, so a slot's
// address holds until FreePages.
bool WorldList::Grow(int32_t index) {
    if (!IndexBelow(index, kMaxIndex)) return false;
    if (index < count_) return true;
    const int32_t pagesNeeded = index / kPageSlots + 1;
    if (pagesNeeded > pageCount_) {
        auto** table = static_cast<WorldListItem***>(Ryn::Alloc::TryNewBytes(sizeof(WorldListItem**) * pagesNeeded));
        if (!table) return false;
        // Before the first growth pages_ is null, and memcpy must not be given a null source.
        if (pageCount_) std::memcpy(table, pages_, sizeof(WorldListItem**) * pageCount_);
        // Null marks a page still to be made. If memory runs out below, count_ is unchanged and a
        // later call carries on with the missing pages.
        std::fill(table + pageCount_, table + pagesNeeded, nullptr);
        Ryn::Alloc::DeleteBytes(pages_);
        pages_ = table;
        pageCount_ = pagesNeeded;
    }
    // The page that would hold slot count_ may exist already, partly filled; it is kept.
    for (int32_t page = count_ / kPageSlots; page < pagesNeeded; ++page) {
        if (pages_[page]) continue;
        auto** slots = static_cast<WorldListItem**>(Ryn::Alloc::TryNewBytes(sizeof(WorldListItem*) * kPageSlots));
        if (!slots) return false;
        std::fill(slots, slots + kPageSlots, nullptr);
        pages_[page] = slots;
    }
    count_ = index + 1;
    return true;
}

// The slot must exist and be empty, and the item must be in no list. The list and index are set
// before OnAddedToList so that it can use them, and the grid asks for the bounds after it has run.
void WorldList::Store(int32_t index, WorldListItem* item) {
    *Slot(index) = item;
    item->list_ = this;
    item->index_ = index;
    item->OnAddedToList();
    if (grid_) grid_->AddItem(item);
}

// Also gives -1 when the list cannot grow; the item then still belongs to the caller. On an empty
// list the first item grows the count to 2 and takes slot 0, and the second grows it to 4 and
// takes slot 2.
int32_t WorldList::AddItem(WorldListItem* item) {
    if (item->list_) return -1;
    // Even slots below freeEven_ are taken, so the search can start there. It still has to step
    // over slots that PlaceItem filled further up.
    int32_t index = freeEven_;
    while (index < count_ && *Slot(index)) index += 2;
    // New slots come in pairs so that the next even index is there too.
    if (index >= count_ && !Grow(std::max(index, count_ + 1))) return -1;
    Store(index, item);
    freeEven_ = index + 2;
    return index;
}

bool WorldList::PlaceItem(int32_t index, WorldListItem* item) {
    // Grow has to come before the slot is read, because Slot gives null for an index past the
    // count.
    if (item->list_ || !Grow(index) || *Slot(index)) return false;
    Store(index, item);
    return true;
}

// Hands the item back to the caller without deleting it. An item of another list, or of none, is
// ignored.
void WorldList::RemoveItem(WorldListItem* item) {
    if (item->list_ != this) return;
    const int32_t index = item->index_;
    if (grid_) grid_->RemoveItem(item);
    // Called while the item still knows its list and index.
    item->OnRemovedFromList();
    WorldListItem** slot = Slot(index);
    KORVEX_ASSERT(slot && *slot == item);
    *slot = nullptr;
    item->list_ = nullptr;
    item->index_ = -1;
    // The search start falls back to the freed slot: with freeEven_ at 8, removing item 4 sets it
    // to 4, and the next AddItem reuses that slot.
    int32_t& lowest = (index % 2 == 0) ? freeEven_ : freeOdd_;
    lowest = std::min(lowest, index);
}

// Frees the slots, not the items in them, so Clear deletes the items first.
void WorldList::FreePages() {
    for (int32_t page = 0; page < pageCount_; ++page) Ryn::Alloc::DeleteBytes(pages_[page]);
    Ryn::Alloc::DeleteBytes(pages_);
    pages_ = nullptr;
    pageCount_ = 0;
}

void WorldList::Clear() {
    if (grid_) grid_->Clear();
    // An item's destructor may delete others: each slot is read afresh.
    for (int32_t index = 0; index < count_; ++index) {
        WorldListItem* item = *Slot(index);
        if (!item) continue;
        *Slot(index) = nullptr;
        // With no list set, the item's destructor does not call RemoveItem. OnRemovedFromList is
        // therefore not called when the list is cleared.
        item->list_ = nullptr;
        item->index_ = -1;
        Ryn::Alloc::Delete(item);
    }
    // The pages must outlive the loop, since destructors may still remove other items from this
    // list.
    FreePages();
    count_ = 0;
    freeEven_ = 0;
    freeOdd_ = 1;
}

void WorldList::Step() {
    // The count and the slot are read afresh on each pass, so a Step may add or remove items. One
    // added at a higher index is stepped in the same round.
    for (int32_t index = 0; index < count_; ++index) {
        if (WorldListItem* item = *Slot(index)) item->Step();
    }
}

void WorldList::OnMessage(int32_t a, int32_t b) {
    // The item is given this value, not the caller's b. With b = 4 it is 5: flags 5 and 7 get the
    // message, flags 4 do not.
    const uint32_t wanted = uint32_t(b) | 1u;
    for (int32_t index = 0; index < count_; ++index) {
        WorldListItem* item = *Slot(index);
        if (item && (item->GetFlags() & wanted) == wanted) item->OnMessage(a, int32_t(wanted));
    }
}

// Bits of wanted outside the mask are ignored, and a mask of 0 matches every item. With mask 6 and
// wanted 2, flags 3 match and flags 7 do not.
bool WorldList::Matches(WorldListItem* item, uint32_t mask, uint32_t wanted) {
    return (item->GetFlags() & mask) == (wanted & mask);
}

void WorldList::DeleteMatching(uint32_t mask, uint32_t wanted) {
    // Everything is about to go, so emptying the grid first spares each RemoveItem a search
    // through the tiles.
    if (mask == 0 && grid_) grid_->Clear();
    for (int32_t index = 0; index < count_; ++index) {
        WorldListItem* item = *Slot(index);
        if (!item || !Matches(item, mask, wanted)) continue;
        // Removed first so that OnRemovedFromList runs on a whole item. Unlike Clear, this keeps
        // the count and the pages.
        RemoveItem(item);
        Ryn::Alloc::Delete(item);
    }
}

// Writes the block's length, marker and version, then an index, a length and data for each item of
// kFormatAKey. Lengths are filled in once the data is written.
void WorldList::SaveRecordA(TStream& stream) {
    const int32_t block = stream.WriteEndMarker();
    stream.WriteUInt32(BlockEndMarker);
    stream.WriteInt32(kFormatAVersion);
    for (int32_t index = 0; index < count_; ++index) {
        WorldListItem* item = *Slot(index);
        if (!item || item->GetFactoryKey() != kFormatAKey) continue;
        stream.WriteInt32(index);
        const int32_t record = stream.WriteEndMarker();
        item->SaveRecordA(stream);
        stream.PatchBlockLength(record);
    }
    // Ends the records: as an unsigned number -1 is above any count, so the loader's IndexBelow
    // refuses it.
    stream.WriteInt32(-1);
    stream.PatchBlockLength(block);
}

// Fills items that are already in the list and creates none. A record whose slot is empty or holds
// another key is skipped.
void WorldList::LoadRecordA(TStream& stream) {
    const int64_t size = stream.GetSize();
    const int32_t start = stream.Tell();
    int32_t length = 0;
    uint32_t marker = 0;
    int32_t version = -1;
    stream.ReadInt32(length, 0);
    stream.ReadUInt32(marker, 0);
    stream.ReadInt32(version, -1);
    const int64_t blockEnd = BlockEnd(start, length, size);
    if (stream.GetError() || blockEnd < 0) return;
    if (marker == BlockEndMarker && (version == 0 || version == 1)) {
        for (;;) {
            int32_t index = -1;
            int32_t dataLength = -1;
            stream.ReadInt32(index, -1);
            if (stream.GetError() || !IndexBelow(index, count_)) break;
            const int32_t lengthAt = stream.Tell();
            stream.ReadInt32(dataLength, -1);
            // Measured against the enclosing block, so a record cannot claim bytes that follow it.
            const int64_t recordEnd = BlockEnd(lengthAt, dataLength, blockEnd);
            if (stream.GetError() || recordEnd < 0) break;
            WorldListItem* item = *Slot(index);
            if (item && item->GetFactoryKey() == kFormatAKey) {
                TSubFile window(&stream, lengthAt + 4, int32_t(recordEnd));
                item->LoadRecordA(window);
            }
            // The next record is found from the length, however much the item read.
            stream.MoveTo(int32_t(recordEnd));
        }
    }
    // Also steps over a block with an unknown marker or version, so the caller can go on behind
    // it.
    stream.MoveTo(int32_t(blockEnd));
}

void WorldList::SaveMatching(TStream& stream, uint32_t mask, uint32_t wanted) {
    stream.WriteInt32(kFormatBVersion);
    stream.WriteUInt32(listStamp_);
    for (int32_t index = 0; index < count_; ++index) {
        WorldListItem* item = *Slot(index);
        if (!item || !Matches(item, mask, wanted)) continue;
        const KUID kuid = item->GetKUID();
        stream.WriteInt32(index);
        stream.WriteUInt32(item->GetFactoryKey());
        stream.WriteKUID(kuid);
        const int32_t record = stream.WriteEndMarker();
        {
            StreamStateScope scope(kuid, factoryContext_, listStamp_);
            item->SaveRecordB(stream);
        }
        stream.PatchBlockLength(record);
    }
    stream.WriteInt32(-1);

    // The section is written even when it has no records, because LoadFormatB expects one from
    // version 4 on.
    const int32_t section = stream.WriteEndMarker();
    stream.WriteUInt32(BlockEndMarker);
    stream.WriteInt32(kFormatBVersion);
    stream.WriteUInt32(listStamp_);
    // Partial state is saved only when the caller selects items by kStateFlag, so the items
    // matched below all have that flag.
    if ((mask & kStateFlag) && (wanted & kStateFlag)) {
        for (int32_t index = 0; index < count_; ++index) {
            WorldListItem* item = *Slot(index);
            if (!item || !Matches(item, mask, wanted)) continue;
            stream.WriteInt32(index);
            stream.WriteUInt32(item->GetFactoryKey());
            const int32_t record = stream.WriteEndMarker();
            item->SavePartial(stream);
            stream.PatchBlockLength(record);
        }
    }
    stream.WriteInt32(-1);
    stream.PatchBlockLength(section);
}

void WorldList::LoadOrCreate(int32_t index, uint32_t key, TStream& stream) {
    WorldListItem* existing = At(index);
    if (existing && existing->GetFactoryKey() == key) {
        // Reloading in place keeps the item's address, so pointers to it stay good.
        existing->LoadRecordB(stream);
        return;
    }
    if (existing) {
        RemoveItem(existing);
        Ryn::Alloc::Delete(existing);
    }
    WorldBaseItem* made = CreateWorldItem(key, factoryContext_, stream);
    // A factory returns the base type, and only a WorldListItem can take a slot. The old item is
    // gone by now, so a failure leaves the slot empty.
    auto* item = dynamic_cast<WorldListItem*>(made);
    if (!item) {
        Ryn::Alloc::Delete(made);
        return;
    }
    if (!PlaceItem(index, item)) Ryn::Alloc::Delete(item);
}

void WorldList::LoadFormatB(TStream& stream, bool clear, uint32_t flags) {
    // Happens before the version is read: a stream that is then refused leaves the list empty.
    if (clear) Clear();
    int32_t version = 0;
    stream.ReadInt32(version, 0);
    if (stream.GetError() || version < 1 || version > kFormatBVersion) return;
    if (version >= 5) stream.ReadUInt32(listStamp_, listStamp_);
    const int64_t size = stream.GetSize();

    // A version 1 stream has no records to read here.
    while (version >= 2) {
        int32_t index = -1;
        uint32_t key = 0;
        stream.ReadInt32(index, -1);
        // Checked against kMaxIndex and not the count, because a record may create its slot. The
        // closing -1 ends the loop here too.
        if (stream.GetError() || !IndexBelow(index, kMaxIndex)) break;
        stream.ReadUInt32(key, 0);
        // Version 2 records carry neither KUID nor length. The item reads straight from the
        // stream, and after an error there is no way to find the next record.
        if (version == 2) {
            if (stream.GetError()) break;
            StreamStateScope scope(KUID(), factoryContext_, listStamp_);
            LoadOrCreate(index, key, stream);
            if (stream.GetError()) break;
            continue;
        }
        KUID kuid;
        stream.ReadKUID(kuid);
        const int32_t lengthAt = stream.Tell();
        int32_t dataLength = -1;
        stream.ReadInt32(dataLength, -1);
        if (stream.GetError() || dataLength > kMaxRecordLength) break;
        const int64_t recordEnd = BlockEnd(lengthAt, dataLength, size);
        if (recordEnd < 0) break;
        {
            StreamStateScope scope(kuid, factoryContext_, listStamp_);
            TSubFile window(&stream, lengthAt + 4, int32_t(recordEnd));
            LoadOrCreate(index, key, window);
        }
        stream.MoveTo(int32_t(recordEnd));
        if (stream.GetError() || stream.Tell() != recordEnd) break;
    }
    if (version >= 4 && !stream.GetError()) LoadStateSection(stream, flags);
}

void WorldList::LoadStateSection(TStream& stream, uint32_t flags) {
    const int64_t size = stream.GetSize();
    const int32_t start = stream.Tell();
    int32_t length = -1;
    stream.ReadInt32(length, -1);
    const int64_t sectionEnd = BlockEnd(start, length, size);
    if (stream.GetError() || sectionEnd < 0) return;
    if (flags & kStateFlag) {
        // An older section has no marker: the value just read is then the first record's index, so
        // the stream goes back to it. The section version stays 0, its records have no key, and
        // they match items of kBlankKey.
        const int32_t markerAt = stream.Tell();
        uint32_t marker = 0;
        int32_t sectionVersion = 0;
        stream.ReadUInt32(marker, 0);
        if (marker == BlockEndMarker) {
            stream.ReadInt32(sectionVersion, 0);
        } else {
            stream.MoveTo(markerAt);
        }
        uint32_t stamp = listStamp_;
        if (sectionVersion >= 2) stream.ReadUInt32(stamp, stamp);
        // A section newer than kFormatBVersion is not read, only stepped over at the end.
        while (!stream.GetError() && sectionVersion <= kFormatBVersion) {
            int32_t index = -1;
            uint32_t key = kBlankKey;
            stream.ReadInt32(index, -1);
            if (stream.GetError() || !IndexBelow(index, count_)) break;
            if (sectionVersion > 0) stream.ReadUInt32(key, 0);
            const int32_t lengthAt = stream.Tell();
            int32_t dataLength = -1;
            stream.ReadInt32(dataLength, -1);
            const int64_t recordEnd = BlockEnd(lengthAt, dataLength, sectionEnd);
            if (stream.GetError() || recordEnd < 0) break;
            WorldListItem* item = *Slot(index);
            // State goes to an item that is already there with the same key; nothing is created
            // from it.
            if (item && item->GetFactoryKey() == key) {
                StreamStateScope scope(item->GetKUID(), factoryContext_, stamp);
                TSubFile window(&stream, lengthAt + 4, int32_t(recordEnd));
                item->LoadPartial(window);
            }
            stream.MoveTo(int32_t(recordEnd));
        }
    }
    stream.MoveTo(int32_t(sectionEnd));
}
