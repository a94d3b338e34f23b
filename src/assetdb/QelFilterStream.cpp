// Filter elements in their tagged stream form: the factory by tag, the
// reader and the writer, as a query request carries them.
#include "assetdb/QelFilter.h"
#include "soup/Stream.h"

// Turns tags into elements and moves whole elements through a stream as a tag followed by a body.
// Reading makes an element with placeholder values from the tag, then lets its body reader
// overwrite them; groups come back here for each child. Writer and reader share the tag constants,
// so a new kind needs a case in the factory before it can be read.
QelFilterElementPtr MakeFilterElement(int32_t tag) {
    switch (tag) {
    case kQelFilterTagGroup:
        return std::make_unique<QelFilterElementGroup>();
    case kQelFilterTagString:
        return std::make_unique<QelFilterElementString>(kQelStringAssetName, Ryn::PString());
    case kQelFilterTagBool:
        return std::make_unique<QelFilterElementBool>(kQelBoolLocallyAvailable);
    case kQelFilterTagInt:
        return std::make_unique<QelFilterElementInt>();
    case kQelFilterTagTimestamp:
        return std::make_unique<QelFilterElementTimestamp>();
    case kQelFilterTagAssetID:
        return std::make_unique<QelFilterElementAssetID>();
    default:
        return nullptr;
    }
}

bool WriteFilterElement(TStream& stream, const QelFilterElement* element) {
    if (!element) {
        stream.WriteInt32(kQelFilterTagNone);
        return true;
    }
    stream.WriteInt32(element->TypeTag());
    return element->Write(stream);
}

QelFilterElementPtr ReadFilterElement(TStream& stream) { return ReadFilterElementAtDepth(stream, 1); }

QelFilterElementPtr ReadFilterElementAtDepth(TStream& stream, int depth) {
    int32_t tag;
    // When no tag can be read the default means no element, so the result is null.
    stream.ReadInt32(tag, kQelFilterTagNone);
    QelFilterElementPtr element = MakeFilterElement(tag);
    if (!element) return nullptr;
    // Only groups nest, so only they need the depth.
    bool read = tag == kQelFilterTagGroup ? static_cast<QelFilterElementGroup&>(*element).ReadAtDepth(stream, depth)
                                          : element->Read(stream);
    // The partly filled element is destroyed here, with any children it had already read.
    if (!read) return nullptr;
    return element;
}
