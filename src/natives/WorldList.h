// The world list: an indexed, streamable collection of world items made by
// registered factories from a four-character key, with an optional grid
// that finds items by map tile.
#pragma once
#include <cstdint>
#include <map>
#include <set>

#include "core/BlockList.h"
#include "ryn/PString.h"
#include "soup/KUID.h"
#include "soup/Property.h"

class TStream;
class WorldList;

// Four-character keys as the streams hold them.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// Map tiles are this many units square.
constexpr float kWorldTileSize = 720.0f;

// A tile pair and an offset inside the tile.
struct MapPosition {
    int16_t tileX = 0;
    int16_t tileY = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint8_t dirty = 0;

    // Moves whole tiles from the offsets into the tile indices. A point just
    // below a tile edge lands in the next tile; tiles stop at the 16-bit
    // range and a non-finite offset counts as 0.
    void Normalise();
};

// Packs a tile pair into the grid's key.
constexpr uint32_t PackTile(int16_t tileX, int16_t tileY) {
    return (uint32_t(uint16_t(tileX)) << 16) | uint16_t(tileY);
}

struct WorldBounds {
    int32_t kind = 1;
    int16_t tileX = 0;
    int16_t tileY = 0;
    float minX = 0.0f, maxX = 0.0f;
    float minY = 0.0f, maxY = 0.0f;
    float minZ = 0.0f, maxZ = 0.0f;
};

class WorldBaseItem {
public:
    WorldBaseItem() = default;
    virtual ~WorldBaseItem();
    WorldBaseItem(const WorldBaseItem&) = delete;
    WorldBaseItem& operator=(const WorldBaseItem&) = delete;

    virtual void LoadRecordB(TStream& /*stream*/) {}
    virtual void SaveRecordB(TStream& /*stream*/) {}
    virtual void Step() {}
    virtual uint32_t GetFlags() { return 1; }
    virtual void OnMessage(int32_t /*a*/, int32_t /*b*/) {}
    virtual void LoadPartial(TStream& /*stream*/) {}
    virtual void SavePartial(TStream& /*stream*/) {}
    virtual void LoadRecordA(TStream& /*stream*/) {}
    virtual void SaveRecordA(TStream& /*stream*/) {}
};

class WorldFactoryItem {
public:
    virtual ~WorldFactoryItem();
    virtual uint32_t GetFactoryKey() = 0;
};

class WorldListItem : public WorldBaseItem, public WorldFactoryItem, public IdentifiableType {
public:
    WorldListItem() = default;
    // Leaves its list first.
    ~WorldListItem() override;

    virtual KUID GetKUID() { return KUID(); }
    virtual void OnAddedToList() {}
    virtual void OnRemovedFromList() {}
    virtual WorldBounds GetBounds() { return WorldBounds(); }

    WorldList* GetList() const { return list_; }
    int32_t GetIndex() const { return index_; }

private:
    friend class WorldList;
    WorldList* list_ = nullptr;
    int32_t index_ = -1;
};

// Makes items of one key. Registered process-wide while it exists; the
// first registered factory of a key wins. Main thread only.
class WorldItemFactory {
public:
    WorldItemFactory(uint32_t key, const Ryn::PString& name);
    virtual ~WorldItemFactory();
    WorldItemFactory(const WorldItemFactory&) = delete;
    WorldItemFactory& operator=(const WorldItemFactory&) = delete;

    // A new item from its stream data; null when it cannot make one.
    virtual WorldBaseItem* CreateItem(uintptr_t factoryContext, TStream& stream) = 0;

    uint32_t GetKey() const { return key_; }
    const Ryn::PString& GetName() const { return name_; }

private:
    uint32_t key_;
    Ryn::PString name_;
};

// The first registered factory of key makes an item; null when none has it.
WorldBaseItem* CreateWorldItem(uint32_t key, uintptr_t factoryContext, TStream& stream);

// What an item loading or saving in a list may look at.
struct WorldListStreamState {
    KUID kuid;
    uintptr_t factoryContext = 0;
    uint32_t listStamp = 0;
};
const WorldListStreamState& CurrentWorldListStreamState();

// Tile -> the items touching it.
class WorldGrid {
public:
    void AddItem(WorldListItem* item);
    void RemoveItem(WorldListItem* item);
    void Clear() { tiles_.clear(); }
    // The items touching the tile; null when none.
    const std::set<WorldListItem*>* ItemsAt(int16_t tileX, int16_t tileY) const;
    std::size_t TileCount() const { return tiles_.size(); }

private:
    std::map<uint32_t, std::set<WorldListItem*>> tiles_;
};

class WorldList : public WorldBaseItem {
public:
    static constexpr int32_t kPageSlots = 1024;
    // Indices stop here: a stream's index or a placement beyond is refused.
    static constexpr int32_t kMaxIndex = 1 << 20;
    static constexpr uint32_t kFormatAKey = FourCC('j', 'n', 'O', 'b');
    static constexpr uint32_t kBlankKey = FourCC(' ', ' ', ' ', ' ');
    static constexpr int32_t kFormatAVersion = 1;
    static constexpr int32_t kFormatBVersion = 5;
    static constexpr uint32_t kStateFlag = 4;
    // A format B record's data may be no longer.
    static constexpr int32_t kMaxRecordLength = 0xFFFFFF;

    explicit WorldList(bool withGrid = false, uintptr_t factoryContext = 0);
    // Deletes every item.
    ~WorldList() override;

    // The new (even) index; -1 when the item is in a list already.
    int32_t AddItem(WorldListItem* item);
    // False when the item is in a list, the slot is taken or the index is
    // negative or not below kMaxIndex.
    bool PlaceItem(int32_t index, WorldListItem* item);
    void RemoveItem(WorldListItem* item);
    // Deletes every item and frees the table.
    void Clear();
    // The item at index, or null.
    WorldListItem* At(int32_t index) const;
    int32_t Count() const { return count_; }

    void Step() override;
    // To each item whose flags hold all of b's bits and bit 0.
    void OnMessage(int32_t a, int32_t b) override;
    void LoadRecordA(TStream& stream) override;
    void SaveRecordA(TStream& stream) override;
    void LoadFormatB(TStream& stream, bool clear, uint32_t flags);
    void SaveMatching(TStream& stream, uint32_t mask, uint32_t wanted);
    void DeleteMatching(uint32_t mask, uint32_t wanted);

    WorldGrid* Grid() { return grid_; }
    uint32_t GetListStamp() const { return listStamp_; }
    void SetListStamp(uint32_t stamp) { listStamp_ = stamp; }
    uintptr_t GetFactoryContext() const { return factoryContext_; }

private:
    WorldListItem** Slot(int32_t index) const;
    // Makes slots up to index exist; false when memory runs out.
    bool Grow(int32_t index);
    void Store(int32_t index, WorldListItem* item);
    void FreePages();
    bool Matches(WorldListItem* item, uint32_t mask, uint32_t wanted);
    // A new item of that key from the stream, placed at index; the old one
    // there (of another key) is deleted first.
    void LoadOrCreate(int32_t index, uint32_t key, TStream& stream);
    void LoadStateSection(TStream& stream, uint32_t flags);

    WorldListItem*** pages_ = nullptr;
    int32_t pageCount_ = 0;
    int32_t count_ = 0;
    uintptr_t factoryContext_;
    WorldGrid* grid_ = nullptr;
    uint32_t listStamp_ = 0;
    int32_t freeEven_ = 0;
    int32_t freeOdd_ = 1;
};
