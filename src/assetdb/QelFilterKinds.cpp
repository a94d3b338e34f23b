// The leaf filter elements: string, state, integer range, time range and
// KUID set conditions, with their names, printable values and stream bodies.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "assetdb/QelFilter.h"
#include "soup/Stream.h"

namespace {

// Bytes of one KUID in its stream form: content id, then packed word.
constexpr int64_t kKUIDStreamBytes = 8;

// Field numbers can come straight from a stream, so both ends are checked. With three names, 0 to
// 2 reach the table, while 3 and -1 give "unknown".
Ryn::PString NameFromTable(const char* const* names, size_t count, int32_t field) {
    if (field < 0 || size_t(field) >= count) return "unknown";
    return names[field];
}

// The bound is deduced from the array, so a name added to a table is covered without a count to
// update.
template <size_t N>
Ryn::PString NameFromTable(const char* const (&names)[N], int32_t field) {
    return NameFromTable(names, N, field);
}

// "[low,high)" and the like.
Ryn::PString RangeText(int32_t low, int32_t high, bool lowClosed, bool highClosed) {
    // An int32 prints in at most 11 characters, so the longest text is 22 plus two brackets, a
    // comma and the terminator: 26 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "%c%d,%d%c", lowClosed ? '[' : '(', low, high, highClosed ? ']' : ')');
    return text;
}

// The bytes the stream holds after its position.
int64_t RemainingBytes(TStream& stream) {
    int64_t remaining = int64_t(stream.GetSize()) - stream.Tell();
    // A position beyond the end would give a negative difference, which counts as nothing left.
    return std::max<int64_t>(remaining, 0);
}

}  // namespace

// ---- String ----

QelFilterElementString::QelFilterElementString(int32_t field, const Ryn::PString& text)
    : field_(field), value_(text) {
    std::string_view view = text.View();
    // The length test keeps out a lone quote, which is both first and last character and would
    // make size minus 2 wrap. Five characters "abc" with their quotes become abc, and two bare
    // quotes become an empty exact name.
    if (field != kQelStringAssetName || view.size() < 2) return;
    if (view.front() != '"' || view.back() != '"') return;
    exact_ = true;
    value_ = Ryn::PString(view.substr(1, view.size() - 2));
}

Ryn::PString QelFilterElementString::FieldName() const {
    static const char* const names[] = {"asset-name", "category-list", "era-list", "keyword-list", "region-list"};
    return NameFromTable(names, field_);
}

bool QelFilterElementString::Write(TStream& stream) const {
    stream.WriteInt32(field_);
    stream.WriteString(value_);
    // The quotes are gone from the value by now, so exactness has to travel as its own flag; Read
    // restores it without parsing the text again.
    stream.WriteBool(exact_);
    return true;
}

bool QelFilterElementString::Read(TStream& stream) {
    stream.ReadInt32(field_, 0);
    stream.ReadString(value_);
    stream.ReadBool(exact_, false);
    return true;
}

// ---- Bool ----

Ryn::PString QelFilterElementBool::FieldName() const {
    static const char* const names[] = {
        "local",                       // 0
        "depotrix",                    // 1
        "location-unknown",            // 2
        "locally-available",           // 3
        "up-to-date",                  // 4
        "obsolete",                    // 5
        "locally-modified",            // 6
        "valid-name",                  // 7
        "open-for-edit",               // 8
        "in-archive",                  // 9
        "locally-enabled",             // 10
        "has-missing-dependencies",    // 11
        "has-faulty-dependencies",     // 12
        "faulty",                      // 13
        "from-tintmill",               // 14
        "builtin",                     // 15
        "listing-privilege",           // 16
        "warnings",                    // 17
        "has-script-source",           // 18
    };
    return NameFromTable(names, field_);
}

// The text is constant, so two state conditions compare equal when their field names do.
Ryn::PString QelFilterElementBool::ValueText() const { return "true"; }

bool QelFilterElementBool::Write(TStream& stream) const {
    stream.WriteInt32(field_);
    return true;
}

bool QelFilterElementBool::Read(TStream& stream) {
    stream.ReadInt32(field_, 0);
    return true;
}

// ---- Int ----

Ryn::PString QelFilterElementInt::FieldName() const {
    static const char* const names[] = {"local-rating", "author", "version"};
    return NameFromTable(names, field_);
}

Ryn::PString QelFilterElementInt::ValueText() const { return RangeText(low_, high_, lowClosed_, highClosed_); }

bool QelFilterElementInt::Write(TStream& stream) const {
    // Field, both bounds, then both flags: Read takes them in this order, and the stream carries
    // no names to resynchronise on if the two differ.
    stream.WriteInt32(field_);
    stream.WriteInt32(low_);
    stream.WriteInt32(high_);
    stream.WriteBool(lowClosed_);
    stream.WriteBool(highClosed_);
    return true;
}

bool QelFilterElementInt::Read(TStream& stream) {
    stream.ReadInt32(field_, 0);
    stream.ReadInt32(low_, 0);
    stream.ReadInt32(high_, 0);
    stream.ReadBool(lowClosed_, false);
    stream.ReadBool(highClosed_, false);
    return true;
}

// ---- Timestamp ----

Ryn::PString QelFilterElementTimestamp::FieldName() const {
    static const char* const names[] = {"installation-timestamp", "modification-timestamp"};
    return NameFromTable(names, field_);
}

// Only the low 32 bits of each bound are printed.
Ryn::PString QelFilterElementTimestamp::ValueText() const {
    // Going through unsigned keeps the low bits as they are: a bound of 4294967301, which is 2^32
    // + 5, prints as 5. The stream form keeps all 64 bits.
    return RangeText(int32_t(uint32_t(uint64_t(low_))), int32_t(uint32_t(uint64_t(high_))), lowClosed_, highClosed_);
}

bool QelFilterElementTimestamp::Write(TStream& stream) const {
    stream.WriteInt32(field_);
    stream.WriteInt64(low_);
    stream.WriteInt64(high_);
    stream.WriteBool(lowClosed_);
    stream.WriteBool(highClosed_);
    return true;
}

bool QelFilterElementTimestamp::Read(TStream& stream) {
    stream.ReadInt32(field_, 0);
    stream.ReadInt64(low_, 0);
    stream.ReadInt64(high_, 0);
    stream.ReadBool(lowClosed_, false);
    stream.ReadBool(highClosed_, false);
    return true;
}

// ---- AssetID ----

bool QelKUIDOrder::operator()(const KUID& a, const KUID& b) const {
    // Compared as unsigned, a user id of -1 counts as 4294967295 and sorts after 5. The set also
    // takes its idea of a duplicate from this order: KUIDs equal in all three parts are one entry.
    if (a.userId != b.userId) return uint32_t(a.userId) < uint32_t(b.userId);
    if (a.contentId != b.contentId) return uint32_t(a.contentId) < uint32_t(b.contentId);
    return uint32_t(a.version) < uint32_t(b.version);
}

Ryn::PString QelFilterElementAssetID::FieldName() const {
    static const char* const names[] = {"asset-id", "profile-map"};
    return NameFromTable(names, field_);
}

Ryn::PString QelFilterElementAssetID::ValueText() const {
    std::string text = "(";
    // The set iterates in sorted order, so the text does not depend on the order of insertion and
    // the inherited IsEqual can compare sets by it. Each entry is followed by a comma, the last
    // one too; an empty set gives "()".
    for (const KUID& kuid : kuids_) {
        text += kuid.ToTagString().View();
        text += ',';
    }
    text += ')';
    return Ryn::PString(text);
}

bool QelFilterElementAssetID::Write(TStream& stream) const {
    stream.WriteInt32(field_);
    stream.WriteInt32(int32_t(kuids_.size()));
    for (const KUID& kuid : kuids_) stream.WriteKUID(kuid);
    return true;
}

bool QelFilterElementAssetID::Read(TStream& stream) {
    // Emptied first, so an element that is read again does not keep its earlier KUIDs.
    kuids_.clear();
    stream.ReadInt32(field_, 0);
    int32_t count;
    stream.ReadInt32(count, 0);
    // A zero or negative count is an empty set, not a failure.
    if (count <= 0) return true;
    // The count comes from the peer: read no more KUIDs than the stream holds.
    // One read past a short tail takes the tail and records the short read,
    // as reading the count out in full would have.
    int64_t limit = std::min<int64_t>(count, RemainingBytes(stream) / kKUIDStreamBytes + 1);
    // With 20 bytes left and a count of 1000 the limit is 20 / 8 + 1 = 3: two whole KUIDs go in
    // and the third read comes up short. With 16 bytes and a count of 2 the limit is 2, so no
    // extra read happens.
    for (int64_t i = 0; i < limit && stream.GetError() == 0; ++i) {
        KUID kuid;
        stream.ReadKUID(kuid);
        // Checked before the insert so that a partly read KUID never enters the set.
        if (stream.GetError() != 0) break;
        kuids_.insert(kuid);
    }
    return true;
}
