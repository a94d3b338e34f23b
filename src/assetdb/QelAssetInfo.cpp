// The asset-information record's stream form: each state group as one bool
// byte per flag, texts and names in their stream forms, in record order.
#include "assetdb/QelAssetInfo.h"

#include "soup/Stream.h"

namespace {

// Writes the lowest bit first: bits 0b101 with a count of 3 go out as true, false, true. Bits at
// or above the count are not sent.
void WriteStateGroup(TStream& stream, uint8_t bits, int count) {
    for (int i = 0; i < count; ++i) stream.WriteBool((bits >> i) & 1);
}

uint8_t ReadStateGroup(TStream& stream, int count) {
    uint8_t bits = 0;
    for (int i = 0; i < count; ++i) {
        bool flag = false;
        stream.ReadBool(flag, false);
        // The shift binds tighter than the or, so this sets bit i alone. A flag the reply did not
        // reach reads as false and leaves its bit clear.
        if (flag) bits = uint8_t(bits | 1 << i);
    }
    return bits;
}

// Names travel in the WriteString form, not the WriteAnsiString form of the texts, so each must be
// read back with ReadName.
void WriteName(TStream& stream, const Ryn::String& text) { stream.WriteString(Ryn::PString(text.View())); }

// A text cut off by the end of the reply reads as empty, like one not reached.
void ReadText(TStream& stream, Ryn::String& out) {
    stream.ReadAnsiString(out);
    if (stream.GetError() == kStreamErrorShortRead) out = Ryn::String();
}

void ReadName(TStream& stream, Ryn::String& out) {
    Ryn::PString name;
    stream.ReadString(name);
    out = stream.GetError() == kStreamErrorShortRead ? Ryn::String() : Ryn::String(name.View());
}

}  // namespace

// Nothing on the wire marks a field, so this order and the group sizes must match ReadQelAssetInfo
// exactly. A field added on one side only would shift everything after it.
void WriteQelAssetInfo(TStream& stream, const QelAssetInfo& info) {
    stream.WriteKUID(info.asset);
    stream.WriteAnsiString(info.name);
    stream.WriteAnsiString(info.categoryRegion);
    stream.WriteAnsiString(info.keywords);
    WriteStateGroup(stream, info.stateA, kQelAssetStateABits);
    WriteStateGroup(stream, info.stateB, kQelAssetStateBBits);
    WriteStateGroup(stream, info.stateC, kQelAssetStateCBits);
    stream.WriteInt32(info.author);
    WriteName(stream, info.creatorName);
    stream.WriteAnsiString(info.categoryEra);
    stream.WriteInt32(info.value1);
    WriteName(stream, info.text2);
    stream.WriteAnsiString(info.categoryList);
    WriteStateGroup(stream, info.stateD, kQelAssetStateDBits);
    stream.WriteInt32(info.rating);
    stream.WriteFloat(info.build);
    stream.WriteInt64(info.installedTime);
    stream.WriteInt64(info.modifiedTime);
    stream.WriteKUID(info.parent);
    stream.WriteBool(info.valid);
}

QelRead ReadQelAssetInfo(TStream& stream, QelAssetInfo& info) {
    stream.ReadKUID(info.asset);
    ReadText(stream, info.name);
    ReadText(stream, info.categoryRegion);
    ReadText(stream, info.keywords);
    info.stateA = ReadStateGroup(stream, kQelAssetStateABits);
    info.stateB = ReadStateGroup(stream, kQelAssetStateBBits);
    info.stateC = ReadStateGroup(stream, kQelAssetStateCBits);
    stream.ReadInt32(info.author, 0);
    ReadName(stream, info.creatorName);
    ReadText(stream, info.categoryEra);
    stream.ReadInt32(info.value1, 0);
    ReadName(stream, info.text2);
    ReadText(stream, info.categoryList);
    info.stateD = ReadStateGroup(stream, kQelAssetStateDBits);
    int32_t rating = 0;
    stream.ReadInt32(rating, 0);
    // Only the low byte is kept: 255 stays 255, and 260 would become 4.
    info.rating = uint8_t(rating & 0xFF);
    stream.ReadFloat(info.build, 0.0f);
    stream.ReadInt64(info.installedTime, 0);
    stream.ReadInt64(info.modifiedTime, 0);
    stream.ReadKUID(info.parent);
    stream.ReadBool(info.valid, false);
    // The error is looked at once, after all reads, so info has been overwritten even when the
    // answer is Short or Bad. Callers must check the result before they use the fields.
    switch (stream.GetError()) {
        case 0: return QelRead::Ok;
        case kStreamErrorShortRead: return QelRead::Short;
        default: return QelRead::Bad;  // a text longer than the form allows
    }
}
