// The particle tree: ownership, cycles refused, lookup by name, copies and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ryn/Particle.h"

namespace {

// Builds small particle trees and checks how they are linked, searched, copied and taken apart.
// Nodes made with new belong to their parent once added: the tests delete only roots, copies and
// nodes they have removed, and leave the rest to the tree. A refused Add must leave the links as
// they were. The structure tests follow the separate lists of attachment and reference points,
// which have to agree with the children. The last test takes a position and an orientation down
// through the parents' frames.
Ryn::Particle* Named(const char* name) { return new Ryn::Particle(Ryn::PString(name)); }

}  // namespace

TEST(Particle, AddRefusesCyclesAndSecondParents) {
    Ryn::Particle root(Ryn::PString("root"));
    Ryn::Particle* a = Named("a");
    Ryn::Particle* b = Named("b");
    ASSERT_TRUE(root.Add(a));
    ASSERT_TRUE(a->Add(b));

    Ryn::Particle* loose = Named("loose");
    struct Case {
        Ryn::Particle* parent;
        Ryn::Particle* child;
        const char* what;
    };
    // Adding root below b would close the loop root, a, b, root, so the check has to look at all
    // ancestors and not just at the direct parent. The last row would give b two parents.
    const Case refused[] = {
        {&root, nullptr, "null"},
        {a, a, "itself"},
        {b, a, "its parent"},
        {b, &root, "an ancestor two up"},
        {&root, b, "one that has a parent"},
    };
    for (const Case& c : refused) EXPECT_FALSE(c.parent->Add(c.child)) << c.what;
    // The refused calls changed nothing: b still hangs below a, and a still has one child.
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(a->GetChildren().size(), 1u);

    ASSERT_TRUE(b->Add(loose));
    ASSERT_TRUE(b->Remove(loose));
    EXPECT_FALSE(b->Remove(loose));
    // Remove unlinks the node without deleting it. Adding it to root afterwards also gives it an
    // owner again.
    EXPECT_EQ(loose->GetParent(), nullptr);
    EXPECT_TRUE(root.Add(loose));  // free again after its removal
}

TEST(Particle, FindByNameSearchesDescendantsDepthFirst) {
    Ryn::Particle root(Ryn::PString("hip"));
    Ryn::Particle* spine = Named("spine");
    Ryn::Particle* head = Named("head");
    Ryn::Particle* leg = Named("leg");
    Ryn::Particle* deepHead = Named("head");
    root.Add(spine);
    // This head sits one level deeper than root's own child of that name but is found first,
    // because spine was added first and its whole subtree is searched before the next child.
    spine->Add(deepHead);
    root.Add(head);
    root.Add(leg);
    leg->SetFlags(0x40);

    EXPECT_EQ(Ryn::Particle::FindByName(&root, Ryn::PString("head")), deepHead);
    EXPECT_EQ(Ryn::Particle::FindByName(&root, Ryn::PString("leg")), leg);
    // The search covers descendants only, so a particle doesn't find itself: hip from the root and
    // leg from leg both give null. Names are matched by exact case, and a null start is accepted.
    EXPECT_EQ(Ryn::Particle::FindByName(&root, Ryn::PString("hip")), nullptr);
    EXPECT_EQ(Ryn::Particle::FindByName(&root, Ryn::PString("HEAD")), nullptr);
    EXPECT_EQ(Ryn::Particle::FindByName(nullptr, Ryn::PString("head")), nullptr);
    EXPECT_EQ(Ryn::Particle::FindByName(leg, Ryn::PString("leg")), nullptr);
    // Read back after the searches, which must leave the flags alone.
    EXPECT_EQ(leg->GetFlags(), 0x40u);
}

TEST(Particle, CreateInstanceCopiesTheTreeWithKindsAndVolumes) {
    auto* root = new Ryn::ParticleBone(Ryn::PString("root"));
    root->SetFramePosition({1, 2, 3});
    root->SetBoundingVolume(std::make_unique<Ryn::ParticleVisibleBoundingBox>(Ryn::Vector3f{-0.01f, -0.01f, -0.01f},
                                                                               Ryn::Vector3f{0.01f, 0.01f, 0.01f}));
    auto* child = new Ryn::ParticleBone(Ryn::PString("arm"));
    child->SetPosition({0, 1, 0});
    root->Add(child);

    Ryn::Particle* copy = root->CreateInstance();
    // CreateInstance returns a plain Particle pointer, so the cast is what shows that the copy
    // kept its kind.
    auto* copiedRoot = dynamic_cast<Ryn::ParticleBone*>(copy);
    ASSERT_TRUE(copiedRoot);
    EXPECT_EQ(copiedRoot->GetFramePosition(), (Ryn::Vector3f{1, 2, 3}));
    auto* box = dynamic_cast<const Ryn::ParticleVisibleBoundingBox*>(copiedRoot->GetBoundingVolume());
    ASSERT_TRUE(box);
    // The copy has a bounding box of its own, not the original's pointer.
    EXPECT_NE(box, root->GetBoundingVolume());
    EXPECT_EQ(box->GetMax()[2], 0.01f);
    Ryn::Particle* arm = Ryn::Particle::FindByName(copy, Ryn::PString("arm"));
    ASSERT_TRUE(arm);
    EXPECT_NE(arm, child);
    EXPECT_TRUE(dynamic_cast<Ryn::ParticleBone*>(arm));
    EXPECT_EQ(arm->GetPosition(), (Ryn::Vector3f{0, 1, 0}));
    EXPECT_EQ(copy->GetParent(), nullptr);
    // The original goes first, so the copy is then used with none of the original's nodes left.
    // Its arm must still point to the copied root.
    delete root;
    EXPECT_EQ(arm->GetParent(), copy);
    delete copy;
}

TEST(Particle, StructureKeepsItsAttachmentPointsInCopies) {
    Ryn::ParticleStructure structure(Ryn::PString("mesh"));
    auto* point = new Ryn::AttachmentPoint(Ryn::PString("a.door"));
    ASSERT_TRUE(structure.AddAttachmentPoint(point));
    // A point already in the structure is refused a second time, and so is null; the single entry
    // counted below shows that neither was listed.
    EXPECT_FALSE(structure.AddAttachmentPoint(point));
    EXPECT_FALSE(structure.AddAttachmentPoint(nullptr));
    // Added as an ordinary child, and looked up by name in the copy.
    structure.Add(new Ryn::ReferencePoint(Ryn::PString("p.light")));
    ASSERT_EQ(structure.GetAttachmentPoints().size(), 1u);

    std::unique_ptr<Ryn::Particle> copy(structure.CreateInstance());
    auto* copied = dynamic_cast<Ryn::ParticleStructure*>(copy.get());
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->GetAttachmentPoints().size(), 1u);
    EXPECT_EQ(copied->GetAttachmentPoints()[0]->GetName().View(), "a.door");
    // The copied point hangs below the copied structure and not below the original.
    EXPECT_EQ(copied->GetAttachmentPoints()[0]->GetParent(), copied);
    EXPECT_TRUE(dynamic_cast<Ryn::ReferencePoint*>(Ryn::Particle::FindByName(copied, Ryn::PString("p.light"))));
}

TEST(Particle, StructureForgetsThePointsRemovedFromIt) {
    Ryn::ParticleStructure structure(Ryn::PString("mesh"));
    auto* door = new Ryn::AttachmentPoint(Ryn::PString("a.door"));
    auto* hatch = new Ryn::AttachmentPoint(Ryn::PString("a.hatch"));
    auto* light = new Ryn::ReferencePoint(Ryn::PString("p.light"));
    ASSERT_TRUE(structure.AddAttachmentPoint(door));
    ASSERT_TRUE(structure.AddAttachmentPoint(hatch));
    ASSERT_TRUE(structure.AddReferencePoint(light));

    // Removed through the engine particle's interface, as the scene tree does.
    Ryn::Particle& base = structure;
    ASSERT_TRUE(base.Remove(door));
    ASSERT_TRUE(base.Remove(light));
    EXPECT_FALSE(base.Remove(door));
    // Once removed, the points belong to the test. They are deleted before the lists are read and
    // the copy is made, neither of which may still refer to them.
    delete door;
    delete light;
    EXPECT_EQ(structure.GetAttachmentPoints(), std::vector<Ryn::AttachmentPoint*>{hatch});
    EXPECT_TRUE(structure.GetReferencePoints().empty());
    std::unique_ptr<Ryn::Particle> copy(structure.CreateInstance());
    // Cast to a reference, so a copy of the wrong kind throws instead of giving a null pointer.
    EXPECT_EQ(dynamic_cast<Ryn::ParticleStructure&>(*copy).GetAttachmentPoints().size(), 1u);
}

TEST(Particle, GlobalToLocalUndoesTheParentsFrames) {
    // Parent turned a quarter about z (x -> y) and moved; grandparent moved.
    Ryn::Particle root(Ryn::PString("root"));
    root.SetPosition({10, 0, 0});
    auto* parent = Named("parent");
    parent->SetPosition({0, 5, 0});
    // Each row of three is the image of one local axis: the first, (0, 1, 0), sends x to y, and
    // the second, (-1, 0, 0), sends y to -x.
    parent->SetOrientation({0, 1, 0, -1, 0, 0, 0, 0, 1});
    root.Add(parent);
    auto* point = Named("point");
    parent->Add(point);

    // Local (1, 0, 0) lies at (0, 1, 0) + (0, 5, 0) + (10, 0, 0) above the root.
    Ryn::Vector3f position = {10, 6, 0};
    // Starts as the parent's own orientation, so undoing the parent's turn must leave the
    // identity.
    Ryn::Matrix3f orientation = parent->GetOrientation();
    // Worked through: (10, 6, 0) less the root's (10, 0, 0) is (0, 6, 0), less the parent's (0, 5,
    // 0) is (0, 1, 0), and turning that back a quarter gives (1, 0, 0).
    point->GlobalToLocal(&position, &orientation);
    const Ryn::Vector3f expected = {1, 0, 0};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(position[i], expected[i], 1e-6f) << i;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(orientation[i], Ryn::kIdentity3f[i], 1e-6f) << i;

    // Without a parent nothing changes.
    Ryn::Particle alone;
    Ryn::Vector3f same = {1, 2, 3};
    // The orientation is optional: null means only the position is wanted.
    alone.GlobalToLocal(&same, nullptr);
    EXPECT_EQ(same, (Ryn::Vector3f{1, 2, 3}));
}
