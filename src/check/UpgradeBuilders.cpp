// The builders that write an old configuration's naming conventions out as
// the tables of the current form. Some look into the asset's mesh files for
// attachment points or particles; those meshes belong to nobody and are gone
// when the builder returns.
#include "check/UpgradeBuilders.h"

#include <memory>
#include <string>

#include "check/CheckNames.h"
#include "check/DataManager.h"
#include "core/PathHelpers.h"
#include "soup/KUID.h"

namespace DUZIri::ConfigUpgrade {
namespace {

constexpr const char* kNameAttachment = "a.name";
constexpr float kAutoAnimationLoopSpeed = 1.0f;

SoupPtr NewSoup() {
    SoupPtr soup;
    // The soup is made to exist before it is handed out, so the builders can set tags on the
    // result straight away.
    soup.EnsureSoup();
    return soup;
}

// `folder` with `component` appended as a further path component.
std::string AddPath(const std::string& folder, const std::string& component) {
    // An empty folder adds no separator, so the path stays relative to the asset folder: "" and
    // "mode0.im" give "mode0.im", where plain joining would give "/mode0.im".
    if (folder.empty()) return component;
    return folder + '/' + component;
}

// Makes a mesh table entry with an explicit auto-create flag. Entries that must not carry that
// tag, such as the night mesh and the inner turntable mesh, are built by hand instead.
SoupPtr MeshEntry(const std::string& mesh, int32_t autoCreate) {
    const CheckNames& n = Names();
    SoupPtr entry = NewSoup();
    entry.SetNamedTag(n.mesh, mesh);
    entry.SetNamedTag(n.autoCreate, autoCreate);
    return entry;
}

void SetEntry(SoupPtr& soup, const Ryn::PString& name, SoupPtr entry) { soup.SetNamedSoup(name, entry); }

// Takes a path below the asset folder, unlike CountNameAttachments, which wants the full one. The
// caller owns the mesh and must test for null before reading particles from it.
std::unique_ptr<CheckMesh> LoadFromAssetFolder(const std::string& relativePath) {
    DataManager& data = *DataManager::Instance();
    return data.LoadMeshWithoutOwner(data.AssetFilePath(relativePath));
}

// Adds a piece for each pair of particles "a.<stem>Na"/"a.<stem>Nb" of the
// mesh, N = 0, 1, ... up to the first pair that is not whole.
void AddTrackPieces(SoupPtr& pieces, const CheckMesh& mesh, const std::string& stem, const std::string& piecePrefix,
                    const KUID& track, int32_t useAdjoining) {
    // Particles count from 0 but pieces from 1: with stem "otrack" and prefix "tracko", the pair
    // "a.otrack0a" and "a.otrack0b" becomes piece "tracko1". A gap ends the search, so pairs 0, 1
    // and 3 give two pieces. The track KUID is written as passed, NullKUID included.
    const CheckNames& n = Names();
    for (int32_t k = 0;; ++k) {
        const std::string first = "a." + stem + std::to_string(k) + "a";
        const std::string second = "a." + stem + std::to_string(k) + "b";
        if (!mesh.HasParticle(first) || !mesh.HasParticle(second)) return;
        SoupPtr piece = NewSoup();
        piece.SetNamedTag(n.track, track);
        SoupPtr ends = NewSoup();
        ends.SetNamedTag(n.zero, first);
        ends.SetNamedTag(n.one, second);
        piece.SetNamedSoup(n.vertices, ends);
        piece.SetNamedTag(n.useadjoiningtracktype, useAdjoining);
        SetEntry(pieces, Ryn::PString(piecePrefix + std::to_string(k + 1)), piece);
    }
}

}  // namespace

// Attachments must be numbered from 0 without gaps: "a.name0", "a.name1" and "a.name3" count as 2.
// A mesh that does not load counts as 0, so the caller cannot tell it from a mesh with no name
// attachments.
int32_t CountNameAttachments(const std::string& meshPath) {
    const std::unique_ptr<CheckMesh> mesh = DataManager::Instance()->LoadMeshWithoutOwner(meshPath);
    if (!mesh) return 0;
    int32_t count = 0;
    while (mesh->HasAttachment(kNameAttachment + std::to_string(count))) ++count;
    return count;
}

// The main mesh lies directly in the asset folder and the shadow in a folder of its own: "engine"
// gives "engine.pm", created automatically, and "engine_shadow/engine_shadow.pm", which is not.
void BuildPMMeshTable(SoupPtr& config, const Ryn::String& assetFilename) {
    const CheckNames& n = Names();
    const std::string af = assetFilename.Std();
    SoupPtr table = NewSoup();
    SetEntry(table, n.default_, MeshEntry(af + ".pm", 1));
    SetEntry(table, n.shadow, MeshEntry(af + "_shadow/" + af + "_shadow.pm", 0));
    config.SetNamedSoup(n.meshTable, table);
}

// Differs from BuildPMMeshTable in the main mesh, which has its own folder here: "engine" gives
// "engine_body/engine_body.pm".
void BuildBodyShadowMeshTable(SoupPtr& config, const Ryn::String& assetFilename) {
    const CheckNames& n = Names();
    const std::string af = assetFilename.Std();
    SoupPtr table = NewSoup();
    SetEntry(table, n.default_, MeshEntry(AddPath(af + "_body", af + "_body.pm"), 1));
    SetEntry(table, n.shadow, MeshEntry(AddPath(af + "_shadow", af + "_shadow.pm"), 0));
    config.SetNamedSoup(n.meshTable, table);
}

void BuildBogeyTable(SoupPtr& config) {
    const CheckNames& n = Names();
    SoupPtr table = NewSoup();
    // One counter serves both plain and reversed tags, so the table keys run 0, 1, 2 without gaps:
    // "bogey", "bogey-1" and "bogey-1-r" become "0", "1" and "2".
    int32_t made = 0;
    // Moves the tag's KUID into the table; false when it names none.
    auto take = [&](const Ryn::PString& tag, int32_t reversed) {
        const KUID bogey = config.GetNamedTagAsKUID(tag, NullKUID);
        // A tag without a KUID uses up no key and stays in the configuration.
        if (bogey == NullKUID) return false;
        SoupPtr entry = NewSoup();
        entry.SetNamedTag(n.bogey, bogey);
        entry.SetNamedTag(n.reversed, reversed);
        SetEntry(table, Ryn::PString(std::to_string(made++)), entry);
        config.RemoveNamedTag(tag);
        return true;
    };
    // The numbered tags start at 1 beside a plain "bogey" or "bogey-r".
    int32_t next = 0;
    if (take(n.bogey, 0)) next = 1;
    if (take(n.bogeyR, 1)) next = 1;
    // Goes on while a number yields a plain or a reversed bogey, and stops at the first that
    // yields neither. Without "bogey" and "bogey-r" the numbering starts at "bogey-0".
    for (bool found = true; found; ++next) {
        const std::string numbered = "bogey-" + std::to_string(next);
        found = take(Ryn::PString(numbered), 0);
        // The call stands left of the || so that the reversed tag is taken even when the plain one
        // was found; the other way round it would be skipped.
        found = take(Ryn::PString(numbered + "-r"), 1) || found;
    }
    config.SetNamedSoup(n.bogeys, table);
}

void BuildSceneryMeshTable(SoupPtr& config, const Ryn::String& assetFilename) {
    const CheckNames& n = Names();
    const std::string meshFile = assetFilename.Std() + ".im";
    SoupPtr entry = NewSoup();
    entry.SetNamedTag(n.autoCreate, int32_t(1));
    entry.SetNamedTag(n.mesh, meshFile);
    if (config.GetNamedTagAsInt(n.autoAnimation, 0) != 0) {
        entry.SetNamedTag(n.anim, "anim.kin");
        entry.SetNamedTag(n.animationLoopSpeed, kAutoAnimationLoopSpeed);
    }
    // Removed whatever its value; only a non-zero one has added the animation tags above.
    config.RemoveNamedTag(n.autoAnimation);

    // The mesh file itself decides how many name effects are written, so the result depends on the
    // asset's files as well as its configuration.
    const int32_t names = CountNameAttachments(DataManager::Instance()->AssetFilePath(meshFile));
    if (names > 0) {
        // The configuration keeps both; the upgrade removes them afterwards.
        const Ryn::String fontColor = config.GetNamedTagText(n.fontcolor);
        const Ryn::String fontSize = config.GetNamedTagText(n.fontsize);
        SoupPtr effects = NewSoup();
        for (int32_t i = 0; i < names; ++i) {
            SoupPtr effect = NewSoup();
            effect.SetNamedTag(n.kind, "name");
            effect.SetNamedTag(n.att, kNameAttachment + std::to_string(i));
            // Colour and size are copied to each effect only when set, so no empty tags are
            // written.
            if (!fontColor.IsEmpty()) effect.SetNamedTag(n.fontcolor, fontColor.View());
            if (!fontSize.IsEmpty()) effect.SetNamedTag(n.fontsize, fontSize.View());
            effect.SetNamedTag(n.name, "name");
            SetEntry(effects, Ryn::PString(std::to_string(i)), effect);
        }
        entry.SetNamedSoup(n.effects, effects);
    }

    SoupPtr table = NewSoup();
    SetEntry(table, n.default_, entry);
    if (config.HasNamedTag(n.night)) {
        // The name is read before its tag is removed. It serves as both folder and file: "lamp"
        // gives "lamp/lamp.im".
        const std::string night = config.GetNamedTagText(n.night).Std();
        config.RemoveNamedTag(n.night);
        SoupPtr nightEntry = NewSoup();
        nightEntry.SetNamedTag(n.mesh, night + "/" + night + ".im");
        nightEntry.SetNamedTag(n.nightMeshBase, "default");
        SetEntry(table, n.night, nightEntry);
    }
    config.SetNamedSoup(n.meshTable, table);
}

void BuildModeMeshTable(SoupPtr& config) {
    const CheckNames& n = Names();
    // Both names are read up front because the loop removes their tags as it goes.
    const std::string modes[] = {config.GetNamedTagText(n.mode0).Std(), config.GetNamedTagText(n.mode1).Std()};
    SoupPtr table = NewSoup();
    config.SetNamedSoup(n.meshTable, table);
    // The second mode replaces the first when both lower-case to one name.
    for (int32_t mode = 0; mode < 2; ++mode) {
        // An empty mode gets no entry, and its tag is left in place.
        if (modes[mode].empty()) continue;
        std::string key = modes[mode];
        // The lower-cased name is the table key as well as the folder and file name: "Open" gives
        // key "open" and mesh "open/open.im".
        ToLowerAscii(key);
        SoupPtr entry = NewSoup();
        entry.SetNamedTag(n.mesh, key + "/" + key + ".im");
        entry.SetNamedTag(n.autoCreate, mode == 0 ? "1" : "0");
        SetEntry(table, Ryn::PString(key), entry);
        config.RemoveNamedTag(mode == 0 ? n.mode0 : n.mode1);
    }
}

void BuildCrossingTables(SoupPtr& config) {
    const CheckNames& n = Names();
    // An existing mesh table ends the work here, with the mode tags untouched.
    if (config.HasNamedTag(n.meshTable)) return;
    const std::string mode = config.GetNamedTagText(n.mode0).Std();
    // With mode0 "gate" the paths are "gate/gate.im" and "gate/anim.kin"; with an empty mode0 they
    // are "mode0.im" and "anim.kin" in the asset folder itself.
    const std::string meshPath = AddPath(mode, (mode.empty() ? std::string("mode0") : mode) + ".im");
    const std::string animationPath = AddPath(mode, "anim.kin");

    SoupPtr entry = NewSoup();
    entry.SetNamedTag(n.mesh, meshPath);
    entry.SetNamedTag(n.anim, animationPath);
    entry.SetNamedTag(n.autoCreate, int32_t(1));
    SoupPtr table = NewSoup();
    SetEntry(table, n.default_, entry);
    config.SetNamedSoup(n.meshTable, table);

    const std::unique_ptr<CheckMesh> mesh = LoadFromAssetFolder(meshPath);
    if (mesh) {
        DataManager& data = *DataManager::Instance();
        data.LoadAnimationWithoutOwner(*mesh, data.AssetFilePath(animationPath));
    }
    config.RemoveNamedTag(n.mode0);
    config.RemoveNamedTag(n.mode1);

    // The mesh table is already written by now. Only the track pieces need the loaded mesh, and an
    // attached-track table already present is kept.
    if (!mesh || config.HasNamedTag(n.attachedTrack)) return;
    // "road" and "track" stay; the upgrade removes them after this.
    SoupPtr pieces = NewSoup();
    for (const Ryn::PString* way : {&n.road, &n.track}) {
        const KUID track = config.GetNamedTagAsKUID(*way, NullKUID);
        // The tag's name doubles as particle stem and piece prefix, so "a.road0a" and "a.road0b"
        // become piece "road1".
        const std::string stem(way->View());
        AddTrackPieces(pieces, *mesh, stem, stem, track, 1);
    }
    config.SetNamedSoup(n.attachedTrack, pieces);
}

void BuildTurntableTables(SoupPtr& config) {
    const CheckNames& n = Names();
    if (config.HasNamedTag(n.meshTable)) return;
    const std::string outer = config.GetNamedTagText(n.mode0).Std();
    const std::string inner = config.GetNamedTagText(n.mode1).Std();
    const std::string outerPath = AddPath(outer, outer + ".im");
    const std::string innerPath = AddPath(inner, inner + ".im");

    SoupPtr table = NewSoup();
    SetEntry(table, n.default_, MeshEntry(outerPath, 1));
    // The inner mesh gets no auto-create tag, which is why MeshEntry is not used.
    SoupPtr turntable = NewSoup();
    turntable.SetNamedTag(n.mesh, innerPath);
    SetEntry(table, n.turntable, turntable);
    config.SetNamedSoup(n.meshTable, table);

    const std::unique_ptr<CheckMesh> outerMesh = LoadFromAssetFolder(outerPath);
    const std::unique_ptr<CheckMesh> innerMesh = LoadFromAssetFolder(innerPath);
    config.RemoveNamedTag(n.mode0);
    config.RemoveNamedTag(n.mode1);

    // Both meshes must load, since the pieces come from the two together. On this return the
    // "track" tag stays in the configuration; it is removed only once its KUID has gone into the
    // pieces.
    if (!outerMesh || !innerMesh || config.HasNamedTag(n.attachedTrack)) return;
    const KUID track = config.GetNamedTagAsKUID(n.track, NullKUID);
    SoupPtr pieces = NewSoup();
    AddTrackPieces(pieces, *outerMesh, "otrack", "tracko", track, 0);
    AddTrackPieces(pieces, *innerMesh, "itrack", "tracki", track, 0);
    config.SetNamedSoup(n.attachedTrack, pieces);
    config.RemoveNamedTag(n.track);
}

void BuildMeshTableFromAttachments(SoupPtr& config) {
    const CheckNames& n = Names();
    SoupPtr table = NewSoup();
    if (config.HasNamedTag(n.attachment)) {
        const SoupPtr attachments = config.GetNamedSoup(n.attachment);
        const int32_t count = attachments.CountTags();
        for (int32_t i = 0; i < count; ++i) {
            // The entry itself moves into the table, not a copy.
            SoupPtr point = attachments.GetIndexedSoup(i);
            point.EnsureSoup();
            // A point that names an attachment but no parent is tied to the "default" entry; a
            // parent already given is kept.
            if (point.HasNamedTag(n.att) && !point.HasNamedTag(n.attParent))
                point.SetNamedTag(n.attParent, "default");
            table.SetNamedSoup(attachments.GetIndexedTagName(i), point);
        }
        config.RemoveNamedTag(n.attachment);
    }
    // Handled after the attachments, so the plain mesh takes the default entry even if an
    // attachment used that name.
    if (config.HasNamedTag(n.mesh)) {
        SetEntry(table, n.default_, MeshEntry(config.GetNamedTagText(n.mesh).Std(), 1));
        config.RemoveNamedTag(n.mesh);
    }
    config.SetNamedSoup(n.meshTable, table);
}

}  // namespace DUZIri::ConfigUpgrade
