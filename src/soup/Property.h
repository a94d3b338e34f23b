// Named values shown as text: the asset-id property that results-log entries
// carry as their context, its counted pointer and its stream form.
#pragma once
#include <cstdint>

#include "ryn/PString.h"
#include "ryn/RefCount.h"
#include "soup/KUID.h"

class TStream;

// Value type code of an asset-id property; 0 in a stream means "no property".
constexpr int32_t kPropertyTypeAssetID = 8;
constexpr int32_t kPropertyTypeNone = 0;

class IdentifiableType {
public:
    virtual ~IdentifiableType();
};

class KorvexProperty : public IdentifiableType {
public:
    explicit KorvexProperty(const Ryn::PString& name);
    ~KorvexProperty() override;

    KorvexProperty(const KorvexProperty&) = delete;
    KorvexProperty& operator=(const KorvexProperty&) = delete;

    virtual void SetText(const char* text);
    virtual Ryn::PString GetText() const;
    // Adds a reference and returns the property.
    virtual KorvexProperty* AddRef() = 0;
    // Drops a reference; counted kinds delete themselves on the last one.
    virtual void Release();

    const Ryn::PString& GetName() const { return name_; }
    int32_t GetType() const { return type_; }

private:
    Ryn::PString name_;
    int32_t type_ = kPropertyTypeAssetID;
};

// The reference-counted kind of property.
class KorvexPropertyRefCounted : public KorvexProperty {
public:
    using KorvexProperty::KorvexProperty;
};

// An asset's KUID under a name ("AssetID", "kuid"); starts with one reference.
class KorvexPropertyAssetID : public KorvexPropertyRefCounted, public Ryn::ReferenceCount {
public:
    KorvexPropertyAssetID(const Ryn::PString& name, const KUID& kuid);

    void SetText(const char* text) override;
    Ryn::PString GetText() const override;
    KorvexProperty* AddRef() override;
    void Release() override;

    const KUID& GetValue() const { return value_; }

private:
    KUID value_;
};

// Holds one reference to a property, released when the pointer lets go of it.
class KorvexPropertyPtr {
public:
    KorvexPropertyPtr() = default;
    KorvexPropertyPtr(const KorvexPropertyPtr& other);
    KorvexPropertyPtr(KorvexPropertyPtr&& other) noexcept;
    KorvexPropertyPtr& operator=(const KorvexPropertyPtr& other);
    KorvexPropertyPtr& operator=(KorvexPropertyPtr&& other) noexcept;
    ~KorvexPropertyPtr();

    KorvexProperty* Get() const { return property_; }
    // The property's text; empty when there is none.
    Ryn::PString GetText() const;

    // Takes over a reference the caller already holds (no AddRef).
    void Attach(KorvexProperty* property);
    // Adds a reference to the given property (null stays null).
    void FromAssetID(KorvexPropertyAssetID* property);
    // Both drop the reference held, if any, and leave the pointer null.
    void Release();
    void Clear();

private:
    // Stores a property whose reference is already taken, then drops the old one.
    void Replace(KorvexProperty* property);

    KorvexProperty* property_ = nullptr;
};

// Stream form: int32 type (0 = none), interned name, interned value text.
void WriteKorvexProperty(TStream& stream, const KorvexPropertyPtr& property);
void ReadKorvexProperty(TStream& stream, KorvexPropertyPtr& property);
