// libFuzzer target for the world list's streams: the first byte picks the
// format (even: A, odd: B), the grid and, for B, the clear flag and the
// state flag;
// the rest is the stream. Format A loads into a list holding items of both
// keys; format B creates items through a registered factory. Whatever
// loaded, either format saved again and loaded into a fresh list saves the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "natives/WorldList.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

namespace {

constexpr uint32_t kItemKey = FourCC('t', 's', 't', 'i');

void Require(bool condition) {
    if (!condition) std::abort();
}

// Keeps the bytes of its record (bounded) and a partial int.
class Item : public WorldListItem {
public:
    Item(uint32_t key, uint32_t flags) : key_(key), flags_(flags) {}
    uint32_t GetFactoryKey() override { return key_; }
    uint32_t GetFlags() override { return flags_; }
    void LoadRecordA(TStream& stream) override { Load(stream); }
    void SaveRecordA(TStream& stream) override { Save(stream); }
    void LoadRecordB(TStream& stream) override { Load(stream); }
    void SaveRecordB(TStream& stream) override { Save(stream); }
    void LoadPartial(TStream& stream) override { stream.ReadInt32(partial_, 0); }
    void SavePartial(TStream& stream) override { stream.WriteInt32(partial_); }

    void Load(TStream& stream) {
        bytes_.clear();
        uint8_t byte = 0;
        while (bytes_.size() < 64 && stream.Read(&byte, 1) == 1) bytes_.push_back(byte);
    }
    void Save(TStream& stream) {
        if (!bytes_.empty()) stream.Write(bytes_.data(), uint32_t(bytes_.size()));
    }

private:
    uint32_t key_;
    uint32_t flags_;
    std::vector<uint8_t> bytes_;
    int32_t partial_ = 0;
};

class Factory : public WorldItemFactory {
public:
    Factory() : WorldItemFactory(kItemKey, Ryn::PString("fuzz")) {}
    WorldBaseItem* CreateItem(uintptr_t, TStream& stream) override {
        auto* item = new Item(kItemKey, 1 | WorldList::kStateFlag);
        item->Load(stream);
        return item;
    }
};

std::vector<uint8_t> SaveB(WorldList& list, uint32_t mask) {
    Ryn::DynamicBuffer buffer;
    {
        TBuffer stream(&buffer, false);
        list.SaveMatching(stream, mask, mask);
    }
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.DataLength());
}

std::vector<uint8_t> SaveA(WorldList& list) {
    Ryn::DynamicBuffer buffer;
    {
        TBuffer stream(&buffer, false);
        list.SaveRecordA(stream);
    }
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.DataLength());
}

// Four items; a format A list holds items of both keys, a format B list
// only what the factory can make again.
void Seed(WorldList& list, bool formatA) {
    for (int32_t index = 0; index < 4; ++index) {
        const uint32_t key = (index % 2 || !formatA) ? kItemKey : WorldList::kFormatAKey;
        list.PlaceItem(index, new Item(key, 1 | WorldList::kStateFlag));
    }
}

template <class Fn>
void Read(const uint8_t* data, size_t size, Fn&& read) {
    Ryn::DynamicBuffer buffer;
    if (size) buffer.Write(data, uint32_t(size));
    buffer.SetPosition(0);
    TBuffer stream(&buffer, false);
    read(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Factory factory;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    const bool formatA = mode % 2 == 0;
    WorldList list(mode & 8);
    Seed(list, formatA);
    if (formatA) {
        Read(data, size, [&](TStream& stream) { list.LoadRecordA(stream); });
        // What was saved reads back whole into a list like the first and
        // saves the same bytes again.
        const std::vector<uint8_t> saved = SaveA(list);
        WorldList again(mode & 8);
        Seed(again, true);
        Read(saved.data(), saved.size(), [&](TStream& stream) {
            again.LoadRecordA(stream);
            Require(stream.Tell() == int32_t(saved.size()));
        });
        Require(SaveA(again) == saved);
        return 0;
    }
    const uint32_t flags = (mode & 4) ? WorldList::kStateFlag : 0;
    Read(data, size, [&](TStream& stream) { list.LoadFormatB(stream, mode & 2, flags); });
    Require(list.Count() <= WorldList::kMaxIndex);
    list.Step();
    const std::vector<uint8_t> saved = SaveB(list, flags);
    WorldList again;
    Read(saved.data(), saved.size(), [&](TStream& stream) { again.LoadFormatB(stream, true, flags); });
    Require(SaveB(again, flags) == saved);
    return 0;
}
