// Checking configurations in memory against the shipped definitions, beside
// RapidJSON's SchemaValidator (draft 4) checking the same configurations as
// JSON documents against a schema made from the same definitions.
//
// 1,000 configurations of the shipped kinds are generated from the
// definitions (fixed seed): compulsory tags always, optional ones often,
// nested lists of one to three entries, values within the rules' bounds.
// Ours: the walk (LoadFromConfig), the export's checks as the validate road
// runs them (every tag's rules; the soup it would drop is not written) and
// the bound container checks, KUID references answered from an in-process map.
// Theirs: one schema per kind (types, required, value-list enums, ranges,
// file-name extension patterns, no extra properties; nested definitions by
// "$ref"). Neither side's parsing is measured: both start from their tree.
// Our row runs RapidJSON's pass after each of its own, outside its measured
// time, and reports its fastest pass over RapidJSON's ("vs_rapidjson"); the
// RapidJSON rows alone report their time per configuration.
//
// Left out of the generated configurations, as neither side could judge
// them alike: tags naming a mesh's attachment points or another mesh
// (they need a loaded mesh), and mesh and animation files (loading those
// is not part of this build).
//
// Beside them, 1,000 configurations written for builds before 2.9, of every
// kind the upgrade builds tables for, in the old vocabulary and with the
// debris of hand-edited files. None of their mesh files exists: ours looks
// each up in the asset's folder and finds it missing, theirs has no files to
// look at. Ours: a copy of each, upgraded by the walk as the validate road
// upgrades it, then the same check. Theirs: a copy of each as JSON, as read,
// rewritten in its DOM into the upgraded document (every member the upgrade
// removed is erased, every one it added or changed is found by name and
// copied in; the edits are worked out once at set-up, so the rewrite applies
// them without deciding them), then validated; our run's "vs_rapidjson" is
// over this. For information, RapidJSON's validation alone of the documents
// upgraded once at set-up ("vs_validate_only"). RapidJSON stops at a
// document's first fault, so the old configurations are made to upgrade
// into documents its schemas accept (one region and one era each: a
// schema's value list takes one value); its "clean" counts them. The upgrade
// alone is measured too, as a share of ours.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PeerTiming.h"
#include "assetdb/QelAssetInfo.h"
#include "check/ConfigUpgrade.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "check/Tag.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/FileCase.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"
#include "support/CheckerInstallation.h"

namespace {

namespace fs = std::filesystem;
using Ryn::PString;

const fs::path kSourceData = fs::path(KORVEX_SOURCE_DIR) / "data";
constexpr int kConfigurations = 1000;
constexpr int kMaxDepth = 4;
const char* const kKinds[] = {
    "scenery", "scenery-trackside", "buildable", "traincar", "bogey", "interior",
    "mesh", "texture", "groundtexture", "consist", "track", "obsolete-track",
    "chunky-track", "mesh-reducing-track", "bridge", "tunnel", "double-track", "spline",
};
// Validation rules whose tags are left out (see above).
const char* const kLeftOutRules[] = {"notownparent", "mustbeownparent", "mustbeinlightcontainer"};
const char* const kKuidPattern = "^<kuid2?:-?[0-9]+:-?[0-9]+(:[0-9]+)?>$";

std::string Text(const SoupPtr& soup, const char* name) { return soup.GetNamedTag(PString(name)).c_str(); }
int32_t Int(const SoupPtr& soup, const char* name) { return soup.GetNamedTagAsInt(PString(name), 0); }
SoupPtr Sub(const SoupPtr& soup, const char* name) { return soup.GetNamedSoup(PString(name)); }

// ---- A generated configuration, written as a text soup and as JSON ----

struct Node {
    enum Kind { kText, kKuid, kNumber, kInteger, kNumbers, kObject } kind = kObject;
    std::string text;
    double number = 0;
    std::vector<double> numbers;
    std::vector<std::pair<std::string, Node>> members;
};

void WriteSoupText(const Node& object, std::string& out, int depth) {
    const std::string indent(size_t(depth) * 2, ' ');
    char number[64];
    for (const auto& [name, value] : object.members) {
        out += indent + name;
        switch (value.kind) {
            case Node::kText: out += " \"" + value.text + "\"\n"; break;
            case Node::kKuid: out += " " + value.text + "\n"; break;
            case Node::kNumber:
                std::snprintf(number, sizeof number, " %g\n", value.number);
                out += number;
                break;
            case Node::kInteger:
                std::snprintf(number, sizeof number, " %d\n", int(value.number));
                out += number;
                break;
            case Node::kNumbers:
                for (size_t i = 0; i < value.numbers.size(); ++i) {
                    std::snprintf(number, sizeof number, "%s%g", i ? "," : " ", value.numbers[i]);
                    out += number;
                }
                out += "\n";
                break;
            case Node::kObject:
                out += "\n" + indent + "{\n";
                WriteSoupText(value, out, depth + 1);
                out += indent + "}\n";
                break;
        }
    }
}

void WriteJson(const Node& node, rapidjson::Value& out, rapidjson::Document::AllocatorType& allocator) {
    switch (node.kind) {
        case Node::kText:
        case Node::kKuid: out.SetString(node.text.c_str(), rapidjson::SizeType(node.text.size()), allocator); break;
        case Node::kNumber: out.SetDouble(node.number); break;
        case Node::kInteger: out.SetInt(int(node.number)); break;
        case Node::kNumbers:
            out.SetArray();
            for (double n : node.numbers) out.PushBack(rapidjson::Value(n), allocator);
            break;
        case Node::kObject:
            out.SetObject();
            for (const auto& [name, value] : node.members) {
                rapidjson::Value key(name.c_str(), rapidjson::SizeType(name.size()), allocator);
                rapidjson::Value member;
                WriteJson(value, member, allocator);
                out.AddMember(key, member, allocator);
            }
            break;
    }
}

// ---- The definitions, as the walk reads them ----

struct Entry {
    std::string name;
    SoupPtr spec;
};

class Definitions {
public:
    explicit Definitions(const DUZIri::DataManager& data) : data_(data), all_(data.definitions) {}

    SoupPtr Get(const std::string& name) const { return Sub(all_, name.c_str()); }

    // The entries of `list` of the definition and of those it inherits, a
    // later one of a name replacing an earlier one.
    std::vector<Entry> Merged(const SoupPtr& definition, const char* list) const {
        std::vector<Entry> entries;
        std::map<std::string, size_t> at;
        auto add = [&](const SoupPtr& from) {
            const SoupPtr soup = Sub(from, list);
            for (int32_t i = 0; i < soup.CountTags(); ++i) {
                const std::string name = soup.GetIndexedTagName(i).c_str();
                const auto found = at.find(name);
                if (found != at.end()) {
                    entries[found->second].spec = soup.GetIndexedSoup(i);
                } else {
                    at[name] = entries.size();
                    entries.push_back({name, soup.GetIndexedSoup(i)});
                }
            }
        };
        const SoupPtr parents = Sub(definition, "inherit");
        for (int32_t i = 0; i < parents.CountTags(); ++i) add(Get(parents.GetIndexedTagName(i).c_str()));
        add(definition);
        return entries;
    }

    // The keys of a value list; null for a registry the walk fills.
    const std::vector<DUZIri::FormLine>* ValueList(const SoupPtr& spec) const {
        return data_.FindFormFile(PString(Text(spec, "source")));
    }

    static bool HasRule(const SoupPtr& spec, const char* rule) {
        return Sub(spec, "validation").HasNamedTag(PString(rule));
    }
    static bool LeftOut(const SoupPtr& spec) {
        for (const char* rule : kLeftOutRules)
            if (HasRule(spec, rule)) return true;
        const std::string datatype = Text(spec, "datatype");
        return datatype == "meshes" || datatype == "animation";
    }
    // The container types of an element entry: its element type, or its container-type0..n.
    static std::vector<std::string> ContainerTypes(const SoupPtr& spec) {
        if (!Text(spec, "element-type").empty()) return {Text(spec, "element-type")};
        std::vector<std::string> types;
        for (int i = 0;; ++i) {
            const std::string type = Text(spec, ("container-type" + std::to_string(i)).c_str());
            if (type.empty()) break;
            types.push_back(type);
        }
        return types;
    }
    // What selects a container type among several: the entry's "kind" text,
    // found in the type's name.
    static std::string KindOfType(const std::string& type) { return type.substr(type.rfind('-') + 1); }

private:
    const DUZIri::DataManager& data_;
    SoupPtr all_;
};

// Bounds from the rules: range, ispositive, isnotzero.
struct Bounds {
    bool hasMin = false, hasMax = false, notZero = false;
    double min = 0, max = 0;
};

Bounds BoundsOf(const SoupPtr& spec) {
    Bounds b;
    const SoupPtr range = Sub(Sub(spec, "validation"), "range");
    if (!range.IsNull()) {
        b.hasMin = b.hasMax = true;
        b.min = std::atof(Text(range, "min").c_str());
        b.max = std::atof(Text(range, "max").c_str());
    }
    if (Definitions::HasRule(spec, "ispositive")) {
        b.hasMin = true;
        b.min = 0;
    }
    b.notZero = Definitions::HasRule(spec, "isnotzero");
    return b;
}

int VectorSize(const std::string& type) {
    if (type == "vector2") return 2;
    if (type == "vector3" || type == "rgb") return 3;
    if (type == "vector4") return 4;
    if (type == "vector5") return 5;
    return 0;
}

// ---- Generating configurations ----

class Generator {
public:
    Generator(const Definitions& definitions, uint32_t seed) : defs_(definitions), random_(seed) {}

    Node Configuration(const std::string& kind, int serial) {
        Node config = Object(defs_.Get(kind), 0);
        // The key tags and the kind as a user writes them.
        Set(config, "kuid", Kuid(5, 1000 + serial));
        Set(config, "kind", TextNode(kind));
        Node build;
        build.kind = Node::kNumber;
        build.number = 3.3;
        Set(config, "korvex-build", build);
        if (kind == "texture" || kind == "groundtexture") Set(config, "texture", TextNode("brick.texture"));
        return config;
    }

private:
    bool Chance(int percent) { return int(random_() % 100) < percent; }
    int Between(int low, int high) { return low + int(random_() % uint32_t(high - low + 1)); }

    static Node TextNode(const std::string& text) {
        Node n;
        n.kind = Node::kText;
        n.text = text;
        return n;
    }
    static Node Kuid(int user, int content) {
        Node n;
        n.kind = Node::kKuid;
        n.text = "<kuid:" + std::to_string(user) + ":" + std::to_string(content) + ">";
        return n;
    }
    static void Set(Node& object, const std::string& name, const Node& value) {
        for (auto& member : object.members)
            if (member.first == name) {
                member.second = value;
                return;
            }
        object.members.emplace_back(name, value);
    }

    std::string Word() {
        static const char* const words[] = {"red", "brick", "station", "goods", "shed", "north", "line", "signal"};
        return words[random_() % 8];
    }

    double Number(const Bounds& b, bool integer) {
        double low = b.hasMin ? b.min : -50, high = b.hasMax ? b.max : 500;
        if (b.hasMin && !b.hasMax) high = low + 500;
        double v = integer ? double(Between(int(low), int(high))) : low + (high - low) * double(random_() % 1000) / 1000.0;
        if (b.hasMin && b.min == 0 && !b.hasMax && v <= 0) v = 1;
        if (b.notZero && v == 0) v = 1;
        return v;
    }

    // A value of the entry's type; false when it is left out.
    bool Value(const SoupPtr& spec, Node& out) {
        if (Definitions::LeftOut(spec)) return false;
        const std::string type = Text(spec, "type");
        const Bounds bounds = BoundsOf(spec);
        if (type == "float") {
            out.kind = Node::kNumber;
            out.number = Number(bounds, false);
        } else if (type == "int") {
            out.kind = Node::kInteger;
            out.number = Number(bounds, true);
        } else if (type == "bool") {
            out.kind = Node::kInteger;
            out.number = Between(0, 1);
        } else if (type == "string" || type == "doublestring") {
            out = TextNode(Word() + " " + Word());
        } else if (type == "combobox" || type == "listbox" || type == "intcombobox") {
            const auto* keys = defs_.ValueList(spec);
            if (!keys || keys->empty()) return false;
            const std::string key = (*keys)[random_() % keys->size()].key.c_str();
            if (type == "intcombobox") {
                out.kind = Node::kInteger;
                out.number = std::atoi(key.c_str());
            } else {
                out = TextNode(key);
            }
        } else if (type == "kuid" || type == "kuidbrowser" || type == "stringkuid" || type == "stringkuidbrowser") {
            out = Kuid(5, Between(1, 400));
        } else if (type == "filepath" || type == "filepathedit") {
            const std::string datatype = Text(spec, "datatype");
            if (datatype == "script") {
                out = TextNode("loco");
            } else {
                static const char* const images[] = {".tga", ".jpg", ".bmp"};
                out = TextNode(Word() + images[random_() % 3]);
            }
        } else if (const int size = VectorSize(type)) {
            out.kind = Node::kNumbers;
            for (int i = 0; i < size; ++i) out.numbers.push_back(type == "rgb" ? Between(0, 255) : Between(-20, 20) / 4.0);
        } else if (type == "floatlist") {
            const SoupPtr arraySize = Sub(Sub(spec, "validation"), "arraysize");
            const int size = arraySize.IsNull() ? Between(1, 4) : std::atoi(Text(arraySize, "size").c_str());
            out.kind = Node::kNumbers;
            for (int i = 0; i < size; ++i) out.numbers.push_back(Between(0, 8) / 8.0);
        } else {
            return false;
        }
        return true;
    }

    // A nested soup for an element entry; false when it is left out or empty.
    bool Element(const SoupPtr& spec, int depth, Node& out, const std::string& listName) {
        // (listName: the list the element is an entry of, when that matters.)
        if (depth >= kMaxDepth) return false;
        const std::vector<std::string> types = Definitions::ContainerTypes(spec);
        if (types.empty()) return false;
        const std::string type = types[random_() % types.size()];
        out = Object(defs_.Get(type), depth + 1);
        if (types.size() > 1) Set(out, "kind", TextNode(Definitions::KindOfType(type)));
        // A mesh table is seen: its first mesh is shown.
        if (listName == "mesh-table") {
            Node on;
            on.kind = Node::kInteger;
            on.number = 1;
            Set(out, "auto-create", on);
        }
        return !out.members.empty();
    }

    Node Object(const SoupPtr& definition, int depth) {
        Node object;
        object.kind = Node::kObject;
        for (const Entry& entry : defs_.Merged(definition, "subpossibilities")) {
            const bool compulsory = Int(entry.spec, "compulsory") != 0;
            const bool paired = Definitions::HasRule(entry.spec, "mustbepaired");
            if (!compulsory && !paired && !Chance(60)) continue;
            const bool numbered = Int(entry.spec, "numarray") != 0;
            const bool sequence = Int(entry.spec, "sequence") != 0;
            const int count = numbered || sequence ? Between(1, 3) : 1;
            std::string stem = entry.name;
            if (sequence)
                while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
            for (int i = 0; i < count; ++i) {
                const std::string name = numbered ? std::to_string(i) : sequence ? stem + std::to_string(i) : entry.name;
                Node value;
                const bool made = Text(entry.spec, "kind") == "element" ? Element(entry.spec, depth, value, "")
                                                                        : Value(entry.spec, value);
                if (made) object.members.emplace_back(name, value);
            }
        }
        // Lists: any names. A mesh table's first mesh is "default", a second "shadow".
        static const char* const meshNames[] = {"default", "shadow", "door"};
        const SoupPtr tagArray = Sub(definition, "tagarray");
        if (!tagArray.IsNull()) {
            for (int i = 0, n = Between(1, 3); i < n; ++i) {
                Node value;
                if (Value(tagArray, value)) object.members.emplace_back("t" + std::to_string(i), value);
            }
        }
        const SoupPtr arrayElement = Sub(definition, "array-element");
        if (!arrayElement.IsNull()) {
            const bool meshTable = Definitions::ContainerTypes(arrayElement) == std::vector<std::string>{"mesh-element"};
            for (int i = 0, n = Between(1, 3); i < n; ++i) {
                Node value;
                if (Element(arrayElement, depth, value, meshTable ? "mesh-table" : ""))
                    object.members.emplace_back(meshTable ? meshNames[i] : "e" + std::to_string(i), value);
            }
        }
        return object;
    }

    const Definitions& defs_;
    std::mt19937 random_;
};

// ---- Configurations written for builds before 2.9 ----

const char* const kOldKinds[] = {"bogey",      "traincar",   "scenery",   "buildable",
                                 "mojunction", "mocrossing", "turntable", "interior"};
const char* const kOldBuilds[] = {"2.5", "2.0", "2.2", "2.4", "2.6", "2.8"};

// One old configuration as its author wrote it: the old names of the mesh,
// the bogeys, categories and modes, and what hand editing left behind.
class OldGenerator {
public:
    explicit OldGenerator(uint32_t seed) : random_(seed) {}

    std::string Configuration(const std::string& kind, int serial) {
        const std::string n = std::to_string(serial);
        std::string af = kind == "traincar" ? "wagon" : kind == "bogey" ? "bogey" : kind == "interior" ? "cab" : "shed";
        af += n;
        std::string out = "kuid <kuid:5:" + std::to_string(2000 + serial) + ">\n";
        // Some authors wrote the kind with a capital.
        std::string written = kind;
        if (Chance(20)) written[0] = char(std::toupper(static_cast<unsigned char>(written[0])));
        out += "kind \"" + written + "\"\n";
        out += "name \"Old " + kind + " " + n + "\"\n";
        if (Chance(90)) out += std::string("korvex-build ") + kOldBuilds[random_() % std::size(kOldBuilds)] + "\n";
        out += "asset-filename \"" + af + "\"\n";
        out += "category-region-0 \"" + std::string(Chance(50) ? "au" : "gb") + "\"\n";
        out += "category-era-0 \"19" + std::to_string(Between(2, 8)) + "0\"\n";
        if (Chance(50)) out += "icon-texture \"" + af + "_icon.tga\"\n";
        if (Chance(30)) out += "thumbnail \"" + af + ".jpg\"\n";
        if (Chance(60)) out += "licence \"Free for personal use\"\n";
        if (Chance(30)) out += "disclaimer: \"Use at your own risk\"\n";
        if (Chance(30)) out += "name-de \"Altes Modell " + n + "\"\n";
        if (Chance(20)) out += "name-fr \"Ancien modele " + n + "\"\n";
        if (Chance(40)) out += "rem \"edited by hand\"\n";
        if (Chance(30)) out += "auteur \"J. Smith\"\n";
        if (Chance(30)) out += "organization \"Branch Line Club\"\n";
        if (Chance(20)) out += "rgb \"255,0\"\n";
        if (Chance(20)) out += "asset-type \"old\"\n";
        if (Chance(20)) out += "version 2\n";
        out += ByKind(kind, af);
        // Free text left as tags: a comment line, a copyright line, a year.
        if (Chance(40)) out += "// made in the old days\n";
        if (Chance(40)) out += "copyright 2004 J. Smith\n";
        if (Chance(20)) out += "2004 \"\"\n";
        // A description over several lines without quotes: each later line
        // reads as a tag of its own.
        if (Chance(60))
            out += "description An old " + kind + "\nbuilt for the branch line\npainted in red\nwith care\n";
        return out;
    }

private:
    bool Chance(int percent) { return int(random_() % 100) < percent; }
    int Between(int low, int high) { return low + int(random_() % uint32_t(high - low + 1)); }
    std::string Kuid(int content) { return "<kuid:5:" + std::to_string(content) + ">"; }

    std::string ByKind(const std::string& kind, const std::string& af) {
        std::string out;
        if (kind == "bogey") {
            if (Chance(50)) out += "light 1\n";
        } else if (kind == "traincar") {
            if (Chance(70)) {
                out += "bogey " + Kuid(21) + "\n";
                if (Chance(50)) out += "bogey-1-r " + Kuid(22) + "\n";
            } else {
                out += "bogey-0 " + Kuid(21) + "\nbogey-1 " + Kuid(22) + "\n";
            }
            out += "mass " + std::to_string(Between(8, 40) * 1000) + "\n";
            if (Chance(40)) out += "running-numbers\n{\n  0 \"101\"\n  1 \"102\"\n}\n";
            if (Chance(40))
                out += "soundscript\n{\n  horn\n  {\n    sound\n    {\n      horn.wav\n      bell.wav\n    }\n  }\n}\n";
        } else if (kind == "scenery" || kind == "buildable") {
            if (Chance(40)) out += "auto-animation 1\n";
            if (Chance(40)) out += "night \"lit\"\n";
            if (Chance(30)) out += "fontsize \"0.2\"\nfontcolor \"255,255,255\"\n";
            if (kind == "scenery" && Chance(30)) out += "bendy 1\n";
        } else if (kind == "mojunction") {
            out += "mode0 \"Left\"\nmode1 \"Right\"\n";
        } else if (kind == "mocrossing") {
            out += "mode0 \"xing\"\nmode1 \"xing_closed\"\nroad " + Kuid(40) + "\ntrack " + Kuid(41) + "\n";
        } else if (kind == "turntable") {
            out += "mode0 \"pit\"\nmode1 \"bridge\"\ntrack " + Kuid(41) + "\n";
        } else if (kind == "interior") {
            out += "mesh \"" + af + ".im\"\n";
            out += "attachment\n{\n  lever\n  {\n    mesh \"lever/lever.im\"\n    att \"a.lever\"\n  }\n"
                   "  gauge\n  {\n    mesh \"gauge/gauge.im\"\n    att \"a.gauge\"\n    att-parent \"lever\"\n  }\n}\n";
            if (Chance(70)) out += "camera 0.1,1.2,0.5\n";
        }
        return out;
    }

    std::mt19937 random_;
};

// A soup as JSON: containers as objects, one number as a number, several as
// an array, everything else as its text.
void SoupToJson(const SoupPtr& soup, rapidjson::Value& out, rapidjson::Document::AllocatorType& allocator) {
    out.SetObject();
    ACSChunk* root = soup.GetRoot();
    if (!root) return;
    for (int32_t i = 0, count = root->CountTags(); i < count; ++i) {
        PString name;
        MPPtr<ACSChunk> node;
        root->GetTagAt(i, name, node);
        rapidjson::Value key(name.c_str(), rapidjson::SizeType(name.View().size()), allocator);
        rapidjson::Value value;
        const int32_t type = node->GetType();
        if (type == kTagContainer) {
            SoupToJson(SoupPtr::FromChunk(node), value, allocator);
        } else if (type == kTagFloats || type == kTagInts) {
            const uint32_t n = node->GetDataSize() / 4;
            auto number = [&](uint32_t k) {
                rapidjson::Value v;
                if (type == kTagInts) {
                    int32_t x;
                    std::memcpy(&x, node->GetData() + 4 * k, 4);
                    v.SetInt(x);
                } else {
                    float x;
                    std::memcpy(&x, node->GetData() + 4 * k, 4);
                    v.SetDouble(x);
                }
                return v;
            };
            if (n == 1) {
                value = number(0);
            } else {
                value.SetArray();
                for (uint32_t k = 0; k < n; ++k) value.PushBack(number(k), allocator);
            }
        } else if (type == kTagNone) {
            value.SetNull();
        } else {
            // A whole number written as text is that number to the checker
            // (a mode table's "auto-create" is written so).
            const Ryn::String text = SoupPtr::TextOfNode(node);
            const std::string_view view = text.View();
            if (!view.empty() && view.size() < 10 && view.find_first_not_of("0123456789") == std::string_view::npos)
                value.SetInt(std::atoi(text.c_str()));
            else
                value.SetString(text.c_str(), rapidjson::SizeType(view.size()), allocator);
        }
        out.AddMember(key, value, allocator);
    }
}

// ---- The schema made from the definitions ----

class SchemaMaker {
public:
    SchemaMaker(const Definitions& definitions, rapidjson::Document& document)
        : defs_(definitions), doc_(document), a_(document.GetAllocator()) {}

    // The schema of a kind: its object, with every definition it reaches under "definitions".
    void Make(const std::string& kind) {
        doc_.SetObject();
        doc_.AddMember("$schema", "http://json-schema.org/draft-04/schema#", a_);
        definitions_.SetObject();
        rapidjson::Value top = Object(defs_.Get(kind));
        for (auto& member : top.GetObject()) doc_.AddMember(member.name, member.value, a_);
        doc_.AddMember("definitions", definitions_, a_);
    }

private:
    rapidjson::Value Str(const std::string& text) {
        return rapidjson::Value(text.c_str(), rapidjson::SizeType(text.size()), a_);
    }

    rapidjson::Value Ref(const std::string& name) {
        if (made_.insert(name).second) {
            rapidjson::Value schema = Object(defs_.Get(name));
            definitions_.AddMember(Str(name), schema, a_);
        }
        rapidjson::Value ref(rapidjson::kObjectType);
        ref.AddMember("$ref", Str("#/definitions/" + name), a_);
        return ref;
    }

    rapidjson::Value Element(const SoupPtr& spec) {
        const std::vector<std::string> types = Definitions::ContainerTypes(spec);
        if (types.size() == 1) return Ref(types[0]);
        rapidjson::Value any(rapidjson::kArrayType);
        for (const std::string& type : types) {
            rapidjson::Value kindEnum(rapidjson::kArrayType);
            kindEnum.PushBack(Str(Definitions::KindOfType(type)), a_);
            rapidjson::Value kindSchema(rapidjson::kObjectType);
            kindSchema.AddMember("enum", kindEnum, a_);
            rapidjson::Value properties(rapidjson::kObjectType);
            properties.AddMember("kind", kindSchema, a_);
            rapidjson::Value selected(rapidjson::kObjectType);
            selected.AddMember("properties", properties, a_);
            rapidjson::Value all(rapidjson::kArrayType);
            all.PushBack(Ref(type), a_);
            all.PushBack(selected, a_);
            rapidjson::Value both(rapidjson::kObjectType);
            both.AddMember("allOf", all, a_);
            any.PushBack(both, a_);
        }
        rapidjson::Value schema(rapidjson::kObjectType);
        schema.AddMember("anyOf", any, a_);
        return schema;
    }

    void AddBounds(rapidjson::Value& schema, const SoupPtr& spec) {
        const Bounds b = BoundsOf(spec);
        if (b.hasMin) schema.AddMember("minimum", b.min, a_);
        if (b.hasMax) schema.AddMember("maximum", b.max, a_);
        if (b.notZero) {
            rapidjson::Value zero(rapidjson::kArrayType);
            zero.PushBack(0, a_);
            rapidjson::Value notZero(rapidjson::kObjectType);
            notZero.AddMember("enum", zero, a_);
            schema.AddMember("not", notZero, a_);
        }
    }

    rapidjson::Value Value(const SoupPtr& spec) {
        const std::string type = Text(spec, "type");
        rapidjson::Value schema(rapidjson::kObjectType);
        auto typed = [&](const char* name) { schema.AddMember("type", rapidjson::StringRef(name), a_); };
        auto pattern = [&](const char* text) { schema.AddMember("pattern", rapidjson::StringRef(text), a_); };
        if (type == "float") {
            typed("number");
            AddBounds(schema, spec);
        } else if (type == "int") {
            typed("integer");
            AddBounds(schema, spec);
        } else if (type == "bool") {
            rapidjson::Value values(rapidjson::kArrayType);
            values.PushBack(0, a_).PushBack(1, a_);
            schema.AddMember("enum", values, a_);
        } else if (type == "combobox" || type == "listbox" || type == "intcombobox") {
            const auto* keys = defs_.ValueList(spec);
            if (!keys) {
                typed("string");
            } else {
                rapidjson::Value values(rapidjson::kArrayType);
                for (const auto& line : *keys) {
                    if (type == "intcombobox")
                        values.PushBack(std::atoi(line.key.c_str()), a_);
                    else
                        values.PushBack(Str(line.key.c_str()), a_);
                }
                schema.AddMember("enum", values, a_);
            }
        } else if (type == "kuid" || type == "kuidbrowser" || type == "stringkuid" || type == "stringkuidbrowser") {
            typed("string");
            pattern(kKuidPattern);
        } else if (type == "filepath" || type == "filepathedit") {
            typed("string");
            const std::string datatype = Text(spec, "datatype");
            if (datatype == "image")
                pattern("\\.(bmp|tga|jpg|texture|txt)$");
            else if (datatype == "meshes")
                pattern(type == "filepath" ? "\\.(im|lm|lm\\.txt|pm|srt)$" : "\\.(im|lm|txt|pm|srt)$");
            else if (datatype == "animation")
                pattern("\\.kin$");
            else
                schema.AddMember("minLength", 1, a_);
        } else if (const int size = VectorSize(type)) {
            typed("array");
            rapidjson::Value items(rapidjson::kObjectType);
            items.AddMember("type", "number", a_);
            schema.AddMember("items", items, a_);
            schema.AddMember("minItems", size, a_);
            schema.AddMember("maxItems", size, a_);
        } else if (type == "floatlist") {
            typed("array");
            rapidjson::Value items(rapidjson::kObjectType);
            items.AddMember("type", "number", a_);
            schema.AddMember("items", items, a_);
            const SoupPtr arraySize = Sub(Sub(spec, "validation"), "arraysize");
            if (!arraySize.IsNull()) {
                const int size = std::atoi(Text(arraySize, "size").c_str());
                schema.AddMember("minItems", size, a_);
                schema.AddMember("maxItems", size, a_);
            }
        } else {
            typed("string");  // string, doublestring
        }
        return schema;
    }

    rapidjson::Value EntrySchema(const SoupPtr& spec) {
        return Text(spec, "kind") == "element" ? Element(spec) : Value(spec);
    }

    rapidjson::Value Object(const SoupPtr& definition) {
        rapidjson::Value schema(rapidjson::kObjectType);
        schema.AddMember("type", "object", a_);
        rapidjson::Value properties(rapidjson::kObjectType);
        rapidjson::Value required(rapidjson::kArrayType);
        // Numbered entries and sequences: RapidJSON's patternProperties does
        // not hold with nested objects beside "additionalProperties": false,
        // so they take the other names (the lists that have them have nothing else).
        rapidjson::Value numbered;
        for (const Entry& entry : defs_.Merged(definition, "subpossibilities")) {
            if (Int(entry.spec, "numarray") != 0 || Int(entry.spec, "sequence") != 0) {
                numbered = EntrySchema(entry.spec);
            } else {
                properties.AddMember(Str(entry.name), EntrySchema(entry.spec), a_);
                // Nested soups are compulsory only with an "element" text.
                const bool nested = Text(entry.spec, "kind") == "element";
                if (Int(entry.spec, "compulsory") != 0 && (!nested || !Text(entry.spec, "element").empty()))
                    required.PushBack(Str(entry.name), a_);
            }
        }
        schema.AddMember("properties", properties, a_);
        if (!required.Empty()) schema.AddMember("required", required, a_);
        if (!numbered.IsNull()) {
            schema.AddMember("additionalProperties", numbered, a_);
            return schema;
        }
        const SoupPtr tagArray = Sub(definition, "tagarray");
        const SoupPtr arrayElement = Sub(definition, "array-element");
        if (!tagArray.IsNull() && !arrayElement.IsNull()) {
            rapidjson::Value any(rapidjson::kArrayType);
            any.PushBack(Value(tagArray), a_);
            any.PushBack(Element(arrayElement), a_);
            rapidjson::Value either(rapidjson::kObjectType);
            either.AddMember("anyOf", any, a_);
            schema.AddMember("additionalProperties", either, a_);
        } else if (!tagArray.IsNull()) {
            schema.AddMember("additionalProperties", Value(tagArray), a_);
        } else if (!arrayElement.IsNull()) {
            schema.AddMember("additionalProperties", Element(arrayElement), a_);
        } else {
            schema.AddMember("additionalProperties", false, a_);
        }
        return schema;
    }

    const Definitions& defs_;
    rapidjson::Document& doc_;
    rapidjson::Document::AllocatorType& a_;
    rapidjson::Value definitions_;
    std::set<std::string> made_;
};

// ---- The set-up both benchmarks share ----

// Every KUID the configurations name is an installed asset.
class MapLookup : public DUZIri::AssetLookup {
public:
    void Add(const KUID& kuid) {
        QelAssetInfo info;
        info.asset = kuid;
        info.valid = true;
        info.stateA |= kQelAssetStateAInstalled;
        info.categoryList = "TR;TV";
        assets_[Key(kuid)] = info;
    }
    KUID ResolveKUIDLocal(const KUID& kuid) override { return kuid; }
    bool GetAssetInfo(const KUID& kuid, int32_t, QelAssetInfo& info) override {
        const auto found = assets_.find(Key(kuid));
        if (found == assets_.end()) return false;
        info = found->second;
        return true;
    }

private:
    static uint64_t Key(const KUID& k) { return uint64_t(uint32_t(k.userId)) << 32 | uint32_t(k.contentId); }
    std::unordered_map<uint64_t, QelAssetInfo> assets_;
};

struct Configuration {
    std::string kind;
    SoupPtr soup;
    rapidjson::Document json;
    // Before 2.9: the JSON of the soup as read, before its upgrade.
    rapidjson::Document asRead;
};

struct Setting {
    MapLookup lookup;
    std::vector<Configuration> configurations;
    // Before 2.9: the soups as read; the JSON of each upgraded.
    std::vector<Configuration> oldConfigurations;
    std::map<std::string, rapidjson::Document> schemaDocuments;
    std::map<std::string, std::unique_ptr<rapidjson::SchemaDocument>> schemas;

    Setting() {
        checker_installation::Make("korvex-bench-check", kSourceData);
        const fs::path asset = checker_installation::AssetFolder();
        std::ofstream(asset / "loco.gs", std::ios::binary) << "include \"x.gs\"\n";
        std::ofstream(asset / "brick.texture.txt", std::ios::binary) << "Primary=brick.tga\n";
        // An installed asset's folders are older than the listings' settle
        // time, so a check lists them once and later checks only read their
        // stamps; folders made a moment ago would be listed by every check.
        std::this_thread::sleep_for(std::chrono::nanoseconds(Ryn::FileCaseIndex::kDefaultSettleNs) +
                                    std::chrono::milliseconds(100));
        DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
        for (int content = 1; content <= 400; ++content) lookup.Add(KUID(5, content, 127));
        data.SetAssetLookup(&lookup);

        const Definitions definitions(data);
        for (const char* kind : kKinds) {
            rapidjson::Document& document = schemaDocuments[kind];
            SchemaMaker(definitions, document).Make(kind);
            schemas[kind] = std::make_unique<rapidjson::SchemaDocument>(document);
        }
        Generator generator(definitions, 20261213);
        configurations.resize(kConfigurations);
        for (int i = 0; i < kConfigurations; ++i) {
            Configuration& c = configurations[size_t(i)];
            c.kind = kKinds[size_t(i) % std::size(kKinds)];
            const Node config = generator.Configuration(c.kind, i);
            std::string text;
            WriteSoupText(config, text, 0);
            Ryn::DynamicBuffer buffer;
            buffer.Write(text.data(), uint32_t(text.size()));
            buffer.SetPosition(0);
            TBuffer stream(&buffer, false);
            ReadTextSoup(c.soup, stream, false);
            WriteJson(config, c.json, c.json.GetAllocator());
        }

        for (const char* kind : kOldKinds) {
            if (schemas.count(kind)) continue;
            rapidjson::Document& document = schemaDocuments[kind];
            SchemaMaker(definitions, document).Make(kind);
            schemas[kind] = std::make_unique<rapidjson::SchemaDocument>(document);
        }
        OldGenerator oldGenerator(20261214);
        oldConfigurations.resize(kConfigurations);
        for (int i = 0; i < kConfigurations; ++i) {
            Configuration& c = oldConfigurations[size_t(i)];
            c.kind = kOldKinds[size_t(i) % std::size(kOldKinds)];
            const std::string text = oldGenerator.Configuration(c.kind, i);
            Ryn::DynamicBuffer buffer;
            buffer.Write(text.data(), uint32_t(text.size()));
            buffer.SetPosition(0);
            TBuffer stream(&buffer, false);
            ReadTextSoup(c.soup, stream, false);
            SoupToJson(c.soup, c.asRead, c.asRead.GetAllocator());
            SoupPtr upgraded;
            upgraded.Copy(c.soup);
            Upgrade(upgraded);
            SoupToJson(upgraded, c.json, c.json.GetAllocator());
        }
    }

    // The upgrade as the walk makes it, with the build it stores first; what
    // the builders' mesh loads file and keep is dropped.
    static void Upgrade(SoupPtr& config) {
        DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
        data.SelectAsset(PString("editing"), "asset");
        const float build = config.GetNamedTagAsFloat(PString("korvex-build"), DUZIri::kDefaultConfigBuild);
        data.currentBuild = build + DUZIri::kBuildOffset;
        DUZIri::ConfigUpgrade::UpgradeIfOld(config);
        DUZIri::ErrorHandler::Instance()->Clear();
        data.ReleaseLoadedMeshes();
        data.meshProblemReported = false;
    }

    static Setting& Get() {
        static Setting* setting = new Setting;
        return *setting;
    }
};

// One check as the validate road makes it; the number of errors.
size_t Check(const SoupPtr& config) {
    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    DUZIri::ErrorHandler& handler = *DUZIri::ErrorHandler::Instance();
    data.SelectAsset(PString("editing"), "asset");
    data.aliasSeen = false;
    handler.Clear();
    size_t errors = 0;
    {
        DUZIri::Container driver;
        if (driver.LoadFromConfig(config) && driver.CheckExport()) driver.RunValidators();
        for (const auto& entry : handler.Entries()) errors += entry->severity == Severity::Error;
    }
    handler.Clear();
    data.ReleaseLoadedMeshes();
    data.meshProblemReported = false;
    return errors;
}

// Processor microseconds per configuration over the measured iterations
// (processor time, as the library reports: other load does not count).
double PerConfiguration(std::clock_t spent, benchmark::State& state) {
    const double iterations = double(state.iterations());
    return iterations > 0 ? double(spent) * 1e6 / CLOCKS_PER_SEC / iterations / kConfigurations : 0;
}

// One validator per kind's schema, and the one each configuration takes.
struct Validators {
    std::map<std::string, std::unique_ptr<rapidjson::SchemaValidator>> byKind;
    std::vector<rapidjson::SchemaValidator*> byConfig;

    Validators(const Setting& setting, const std::vector<Configuration>& configurations) {
        for (const auto& [kind, schema] : setting.schemas)
            byKind[kind] = std::make_unique<rapidjson::SchemaValidator>(*schema);
        for (const Configuration& c : configurations) byConfig.push_back(byKind[c.kind].get());
    }
};

// The peer's pass over a set of configurations: each validated against its
// kind's schema. The number that are valid.
size_t SchemaPass(const Validators& validators, const std::vector<Configuration>& configurations) {
    size_t clean = 0;
    for (size_t i = 0; i < configurations.size(); ++i) {
        rapidjson::SchemaValidator& validator = *validators.byConfig[i];
        validator.Reset();
        configurations[i].json.Accept(validator);
        clean += validator.IsValid();
    }
    return clean;
}

// The peer's row over a set of configurations; microseconds per configuration.
double RunSchemas(benchmark::State& state, const std::vector<Configuration>& configurations) {
    Setting& setting = Setting::Get();
    Validators validators(setting, configurations);
    size_t clean = 0;
    std::clock_t spent = 0;
    for (auto _ : state) {
        const std::clock_t start = std::clock();
        clean = SchemaPass(validators, configurations);
        spent += std::clock() - start;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kConfigurations);
    state.counters["clean"] = double(clean);
    const double microseconds = PerConfiguration(spent, state);
    state.counters["us_per_config"] = microseconds;
    return microseconds;
}

// A row of ours: `ours` (a pass over the configurations, giving how many
// were clean) is measured, with `peer` in turn after each pass;
// "vs_rapidjson" is our fastest pass over the peer's. Our processor
// microseconds per configuration.
template <class Ours, class Peer>
double PairedRow(benchmark::State& state, Ours&& ours, Peer&& peer) {
    bench::FastestRun oursFastest;
    bench::FastestRun peerFastest;
    size_t clean = 0;
    std::clock_t spent = 0;
    for (auto _ : state) {
        const std::clock_t start = std::clock();
        oursFastest.Time([&] { clean = ours(); });
        spent += std::clock() - start;
        bench::TimePeerInTurn(state, peerFastest, [&] { benchmark::DoNotOptimize(peer()); });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kConfigurations);
    state.counters["clean"] = double(clean);
    const double microseconds = PerConfiguration(spent, state);
    state.counters["us_per_config"] = microseconds;
    if (oursFastest.Any() && peerFastest.Any())
        state.counters["vs_rapidjson"] = oursFastest.Seconds() / peerFastest.Seconds();
    return microseconds;
}

void CheckerInMemory(benchmark::State& state) {
    Setting& setting = Setting::Get();
    Validators validators(setting, setting.configurations);
    PairedRow(
        state,
        [&] {
            size_t clean = 0;
            for (const Configuration& c : setting.configurations) clean += Check(c.soup) == 0;
            return clean;
        },
        [&] { return SchemaPass(validators, setting.configurations); });
}

void RapidJsonSchema(benchmark::State& state) { RunSchemas(state, Setting::Get().configurations); }

// The same for the configurations before 2.9.
double g_rapidJsonOldMicroseconds = 0;
double g_oldCheckMicroseconds = 0;

void RapidJsonSchemaUpgraded(benchmark::State& state) {
    g_rapidJsonOldMicroseconds = RunSchemas(state, Setting::Get().oldConfigurations);
}

// Rewrites `document` into `upgraded` in place: members the upgrade removed
// are erased (the others keep their order), members it added or changed are
// found by name and copied in.
void RewriteInto(rapidjson::Value& document, const rapidjson::Value& upgraded,
                 rapidjson::Document::AllocatorType& allocator) {
    for (auto member = document.MemberBegin(); member != document.MemberEnd();) {
        if (upgraded.HasMember(member->name))
            ++member;
        else
            member = document.EraseMember(member);
    }
    for (const auto& member : upgraded.GetObject()) {
        const auto found = document.FindMember(member.name);
        if (found == document.MemberEnd()) {
            document.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                               allocator);
        } else if (found->value != member.value) {
            found->value.CopyFrom(member.value, allocator);
        }
    }
}

// The peer of the run below: a copy of each old configuration as read,
// rewritten into its upgraded document, then validated. The number valid.
size_t CopyRewriteValidatePass(const Validators& validators, const std::vector<Configuration>& configurations) {
    size_t clean = 0;
    for (size_t i = 0; i < configurations.size(); ++i) {
        rapidjson::Document copy;
        copy.CopyFrom(configurations[i].asRead, copy.GetAllocator());
        RewriteInto(copy, configurations[i].json, copy.GetAllocator());
        rapidjson::SchemaValidator& validator = *validators.byConfig[i];
        validator.Reset();
        copy.Accept(validator);
        clean += validator.IsValid();
    }
    return clean;
}

void RapidJsonCopyRewriteValidate(benchmark::State& state) {
    Setting& setting = Setting::Get();
    Validators validators(setting, setting.oldConfigurations);
    size_t clean = 0;
    std::clock_t spent = 0;
    for (auto _ : state) {
        const std::clock_t start = std::clock();
        clean = CopyRewriteValidatePass(validators, setting.oldConfigurations);
        spent += std::clock() - start;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kConfigurations);
    state.counters["clean"] = double(clean);
    state.counters["us_per_config"] = PerConfiguration(spent, state);
}

// A copy of each old configuration, which the walk upgrades, then the check;
// the peer's copy, rewrite and validation in turn, as for the walk row.
void CheckerUpgradeAndCheck(benchmark::State& state) {
    Setting& setting = Setting::Get();
    Validators validators(setting, setting.oldConfigurations);
    g_oldCheckMicroseconds = PairedRow(
        state,
        [&] {
            size_t clean = 0;
            for (const Configuration& c : setting.oldConfigurations) {
                SoupPtr copy;
                copy.Copy(c.soup);
                clean += Check(copy) == 0;
            }
            return clean;
        },
        [&] { return CopyRewriteValidatePass(validators, setting.oldConfigurations); });
    if (g_rapidJsonOldMicroseconds > 0)
        state.counters["vs_validate_only"] = g_oldCheckMicroseconds / g_rapidJsonOldMicroseconds;
}

// The copy and the upgrade alone, as a share of the run above.
void UpgradeOnly(benchmark::State& state) {
    Setting& setting = Setting::Get();
    std::clock_t spent = 0;
    for (auto _ : state) {
        const std::clock_t start = std::clock();
        for (const Configuration& c : setting.oldConfigurations) {
            SoupPtr copy;
            copy.Copy(c.soup);
            Setting::Upgrade(copy);
            benchmark::DoNotOptimize(copy.CountTags());
        }
        spent += std::clock() - start;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kConfigurations);
    const double upgrade = PerConfiguration(spent, state);
    state.counters["us_per_config"] = upgrade;
    if (g_oldCheckMicroseconds > 0) state.counters["share_of_ours"] = upgrade / g_oldCheckMicroseconds;
}

BENCHMARK(RapidJsonSchema)->Name("RapidJSON/SchemaValidator")->Unit(benchmark::kMillisecond);
BENCHMARK(CheckerInMemory)->Name("Checker/WalkExportChecks")->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonSchemaUpgraded)->Name("RapidJSON/SchemaValidatorUpgradedOld")->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonCopyRewriteValidate)->Name("RapidJSON/CopyRewriteValidateOld")->Unit(benchmark::kMillisecond);
BENCHMARK(CheckerUpgradeAndCheck)->Name("Checker/UpgradeCopyWalkExportChecksOld")->Unit(benchmark::kMillisecond);
BENCHMARK(UpgradeOnly)->Name("Upgrade/CopyAndUpgradeOld")->Unit(benchmark::kMillisecond);

}  // namespace
