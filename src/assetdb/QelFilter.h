// Asset search filters: a tree of conditions on asset properties that the
// client sends with a query and the daemon evaluates, and their stream form.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ryn/PString.h"
#include "soup/KUID.h"

class TStream;

// A four-character constant, first character most significant.
constexpr int32_t FourCharTag(const char (&text)[5]) {
    return int32_t(uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
                   uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3])));
}

// Element tags on the wire; 0 stands for no element.
constexpr int32_t kQelFilterTagNone = 0;
constexpr int32_t kQelFilterTagGroup = FourCharTag("grup");
constexpr int32_t kQelFilterTagString = FourCharTag("strn");
constexpr int32_t kQelFilterTagBool = FourCharTag("bool");
constexpr int32_t kQelFilterTagInt = FourCharTag("inte");
constexpr int32_t kQelFilterTagTimestamp = FourCharTag("time");
constexpr int32_t kQelFilterTagAssetID = FourCharTag("asst");

// Deepest chain of groups a reader accepts: the peer decides the shape, and
// reading, printing, comparing and deleting all recurse through it.
constexpr int kMaxFilterNesting = 64;

// Field numbers of each kind.
enum QelStringField : int32_t {
    kQelStringAssetName = 0,
    kQelStringCategoryList = 1,
    kQelStringEraList = 2,
    kQelStringKeywordList = 3,
    kQelStringRegionList = 4,
};

enum QelBoolField : int32_t {
    kQelBoolLocal = 0,
    kQelBoolDepotrix = 1,
    kQelBoolLocationUnknown = 2,
    kQelBoolLocallyAvailable = 3,
    kQelBoolUpToDate = 4,
    kQelBoolObsolete = 5,
    kQelBoolLocallyModified = 6,
    kQelBoolValidName = 7,
    kQelBoolOpenForEdit = 8,
    kQelBoolInArchive = 9,
    kQelBoolLocallyEnabled = 10,
    kQelBoolHasMissingDependencies = 11,
    kQelBoolHasFaultyDependencies = 12,
    kQelBoolFaulty = 13,
    kQelBoolFromTintmill = 14,
    kQelBoolBuiltin = 15,
    kQelBoolListingPrivilege = 16,
    kQelBoolWarnings = 17,
    kQelBoolHasScriptSource = 18,
};

enum QelIntField : int32_t {
    kQelIntLocalRating = 0,
    kQelIntAuthor = 1,
    kQelIntVersion = 2,
};

enum QelTimestampField : int32_t {
    kQelTimestampInstallation = 0,
    kQelTimestampModification = 1,
};

enum QelAssetIDField : int32_t {
    kQelAssetIDAssetID = 0,
    kQelAssetIDProfileMap = 1,
};

class QelFilterElement {
public:
    virtual ~QelFilterElement() = default;

    // The name of the property tested; "unknown" for a field number the kind does not have.
    virtual Ryn::PString FieldName() const = 0;
    // The printable form of the condition's value.
    virtual Ryn::PString ValueText() const = 0;
    virtual int32_t TypeTag() const = 0;
    // The element's body, without its tag.
    virtual bool Write(TStream& stream) const = 0;
    virtual bool Read(TStream& stream) = 0;
    // Same field name and same value text; the kinds themselves are not compared.
    virtual bool IsEqual(const QelFilterElement& other) const;

    // Only groups have a negate flag; on any other kind this does nothing.
    void SetNegate(bool negate);

protected:
    QelFilterElement() = default;
    QelFilterElement(const QelFilterElement&) = delete;
    QelFilterElement& operator=(const QelFilterElement&) = delete;
};

using QelFilterElementPtr = std::unique_ptr<QelFilterElement>;

// Children combined by the combine flag (1: all must match), the result
// inverted when negate is set. Owns its children.
class QelFilterElementGroup : public QelFilterElement {
public:
    explicit QelFilterElementGroup(QelFilterElementPtr firstChild = nullptr);

    Ryn::PString FieldName() const override;
    Ryn::PString ValueText() const override;
    int32_t TypeTag() const override { return kQelFilterTagGroup; }
    bool Write(TStream& stream) const override;
    bool Read(TStream& stream) override;
    bool IsEqual(const QelFilterElement& other) const override;

    // A null element is not added: a group holds no empty slots.
    void Add(QelFilterElementPtr element);
    // Adds a new negated group holding the element.
    void AddNegated(QelFilterElementPtr element);

    bool Combine() const { return combine_; }
    bool IsNegated() const { return negate_; }
    int ChildCount() const { return int(children_.size()); }
    const QelFilterElement* Child(int index) const;

    // Reads the body of a group standing at the given nesting depth (1 for a root).
    bool ReadAtDepth(TStream& stream, int depth);

private:
    friend class QelFilterElement;  // SetNegate

    bool combine_ = true;
    bool negate_ = false;
    std::vector<QelFilterElementPtr> children_;
};

class QelFilterElementString : public QelFilterElement {
public:
    // An asset name in double quotes asks for the exact name: the quotes go.
    QelFilterElementString(int32_t field, const Ryn::PString& text);

    Ryn::PString FieldName() const override;
    Ryn::PString ValueText() const override { return value_; }
    int32_t TypeTag() const override { return kQelFilterTagString; }
    bool Write(TStream& stream) const override;
    bool Read(TStream& stream) override;

    int32_t Field() const { return field_; }
    const Ryn::PString& Value() const { return value_; }
    bool IsExact() const { return exact_; }

private:
    int32_t field_;
    Ryn::PString value_;
    bool exact_ = false;
};

// Tests that the named state holds; a negated group tests that it does not.
class QelFilterElementBool : public QelFilterElement {
public:
    explicit QelFilterElementBool(int32_t field) : field_(field) {}

    Ryn::PString FieldName() const override;
    Ryn::PString ValueText() const override;
    int32_t TypeTag() const override { return kQelFilterTagBool; }
    bool Write(TStream& stream) const override;
    bool Read(TStream& stream) override;

    int32_t Field() const { return field_; }

private:
    int32_t field_;
};

// A range of an integer property; each end open or closed.
class QelFilterElementInt : public QelFilterElement {
public:
    QelFilterElementInt() = default;

    Ryn::PString FieldName() const override;
    Ryn::PString ValueText() const override;
    int32_t TypeTag() const override { return kQelFilterTagInt; }
    bool Write(TStream& stream) const override;
    bool Read(TStream& stream) override;

    int32_t Field() const { return field_; }
    int32_t Low() const { return low_; }
    int32_t High() const { return high_; }
    bool LowClosed() const { return lowClosed_; }
    bool HighClosed() const { return highClosed_; }

private:
    int32_t field_ = kQelIntAuthor;
    int32_t low_ = 0;
    int32_t high_ = 0;
    bool lowClosed_ = false;
    bool highClosed_ = false;
};

// A range of a time property; each end open or closed.
class QelFilterElementTimestamp : public QelFilterElement {
public:
    QelFilterElementTimestamp() = default;

    Ryn::PString FieldName() const override;
    Ryn::PString ValueText() const override;
    int32_t TypeTag() const override { return kQelFilterTagTimestamp; }
    bool Write(TStream& stream) const override;
    bool Read(TStream& stream) override;

    int32_t Field() const { return field_; }
    int64_t Low() const { return low_; }
    int64_t High() const { return high_; }
    bool LowClosed() const { return lowClosed_; }
    bool HighClosed() const { return highClosed_; }

private:
    int32_t field_ = 0;
    int64_t low_ = 0;
    int64_t high_ = 0;
    bool lowClosed_ = false;
    bool highClosed_ = false;
};

// Orders KUIDs by user id, content id, then version, each as unsigned.
struct QelKUIDOrder {
    bool operator()(const KUID& a, const KUID& b) const;
};

using QelKUIDSet = std::set<KUID, QelKUIDOrder>;

// Matches the assets whose KUID is in the set.
class QelFilterElementAssetID : public QelFilterElement {
public:
    QelFilterElementAssetID() = default;

    Ryn::PString FieldName() const override;
    Ryn::PString ValueText() const override;
    int32_t TypeTag() const override { return kQelFilterTagAssetID; }
    bool Write(TStream& stream) const override;
    bool Read(TStream& stream) override;

    int32_t Field() const { return field_; }
    const QelKUIDSet& KUIDs() const { return kuids_; }

private:
    int32_t field_ = kQelAssetIDAssetID;
    QelKUIDSet kuids_;
};

// A new element of the kind the tag names, with its initial values; null for
// any other tag, 0 included.
QelFilterElementPtr MakeFilterElement(int32_t tag);

// int32 tag (0 for no element), then the element's body; false when the body
// could not be written.
bool WriteFilterElement(TStream& stream, const QelFilterElement* element);

// The element the stream holds; null for no element, an unknown tag, a
// failed body or groups nested deeper than kMaxFilterNesting.
QelFilterElementPtr ReadFilterElement(TStream& stream);

// As ReadFilterElement, for an element inside groups: depth 1 is a root.
QelFilterElementPtr ReadFilterElementAtDepth(TStream& stream, int depth);
