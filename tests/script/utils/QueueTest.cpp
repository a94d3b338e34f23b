// The ring-buffer queue: draining stops at empty, growth keeps the order
// across the wrap, and a random run matches std::deque step by step.
#include "script/utils/Queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// The compile log's shape: text pointers, step 128, no storage at first.
struct DrainCase {
    int messages;
    std::size_t capacity;
};

class QueueDrainTest : public ::testing::TestWithParam<DrainCase> {};

TEST_P(QueueDrainTest, DrainGivesEveryMessageOnceThenNull)
{
    const DrainCase c = GetParam();
    std::vector<int> texts(c.messages);
    Utils::Queue<const int*> queue(128);
    for (const int& text : texts) ASSERT_TRUE(queue.Push(&text));
    EXPECT_EQ(queue.Capacity(), c.capacity);

    std::vector<const int*> drained;
    // Bounded so a queue that never runs dry fails instead of hanging.
    while (const int* text = queue.Pop()) {
        drained.push_back(text);
        if (drained.size() > texts.size()) break;
    }
    ASSERT_EQ(drained.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(drained[i], &texts[i]);
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(CompileLogSizes, QueueDrainTest,
                         ::testing::Values(DrainCase{0, 0}, DrainCase{1, 128}, DrainCase{128, 128},
                                           DrainCase{129, 256}),
                         [](const auto& info) { return "Messages" + std::to_string(info.param.messages); });

TEST(QueueTest, FullWrappedQueueGrowsByItsStepInOrder)
{
    int v[8];
    Utils::Queue<int*> queue(4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Push(&v[i]));
    EXPECT_EQ(queue.Pop(), &v[0]);
    EXPECT_EQ(queue.Pop(), &v[1]);
    ASSERT_TRUE(queue.Push(&v[4]));  // these two wrap to the front of the ring
    ASSERT_TRUE(queue.Push(&v[5]));
    ASSERT_EQ(queue.Capacity(), 4u);
    ASSERT_TRUE(queue.Push(&v[6]));  // full: grows by 4
    EXPECT_EQ(queue.Capacity(), 8u);
    ASSERT_TRUE(queue.Push(&v[7]));
    for (int i = 2; i < 8; ++i) EXPECT_EQ(queue.Pop(), &v[i]) << i;
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(QueueTest, PopAfterEmptyingKeepsTheQueueUsable)
{
    int a, b;
    Utils::Queue<int*> queue(2);
    ASSERT_TRUE(queue.Push(&a));
    EXPECT_EQ(queue.Pop(), &a);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Pop(), nullptr);
    ASSERT_TRUE(queue.Push(&b));
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue.Pop(), &b);
}

TEST(QueueTest, StepOfZeroRefusesPushes)
{
    int a;
    Utils::Queue<int*> queue(0);
    EXPECT_FALSE(queue.Push(&a));
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(QueueTest, RandomRunMatchesDeque)
{
    std::vector<int> values(50000);
    std::mt19937 random(1109);
    for (std::size_t step : {1u, 3u, 128u}) {
        Utils::Queue<int*> queue(step);
        std::deque<int*> model;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Pushes slightly more likely, so the queue wraps and grows often.
            if (random() % 100 < 55) {
                ASSERT_TRUE(queue.Push(&values[i]));
                model.push_back(&values[i]);
            } else {
                int* expected = model.empty() ? nullptr : model.front();
                if (!model.empty()) model.pop_front();
                ASSERT_EQ(queue.Pop(), expected) << "step " << step << " op " << i;
            }
            ASSERT_EQ(queue.Count(), model.size());
            ASSERT_GE(queue.Capacity(), queue.Count());
        }
        while (!model.empty()) {
            ASSERT_EQ(queue.Pop(), model.front());
            model.pop_front();
        }
        EXPECT_EQ(queue.Pop(), nullptr);
    }
}

}  // namespace
