// Test support: a fixture whose fake daemon answers a fixed list of
// requests in order and records what the client sent for each, so a test
// compares codes and payloads with hex written by hand once it is done.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "assetdb/QelRequests.h"
#include "support/FakeDaemon.h"

class ScriptedStepsTest : public ::testing::Test {
protected:
    // One expected request and the reply body the daemon sends for it.
    struct Step {
        int32_t code;
        Bytes payload;
        Bytes reply;
    };

    void TearDown() override {
        QelClient::Stop();
        EXPECT_TRUE(daemon_.Finish());
    }

    // The daemon answers the steps in order and then expects the keep-alive
    // that Done sends: a request the steps do not name fails the test.
    void Serve(std::vector<Step> steps) {
        steps_ = std::move(steps);
        seen_.assign(steps_.size(), {});
        daemon_.Run([this](FakeDaemon& d) {
            ASSERT_TRUE(d.AcceptHandshake());
            for (size_t i = 0; i < steps_.size(); ++i) ASSERT_TRUE(d.Answer(steps_[i].reply, &seen_[i])) << i;
            FakeDaemon::Request last;
            ASSERT_TRUE(d.Answer({}, &last));
            EXPECT_EQ(last.code, 0) << "a request beyond the expected ones";
        });
        ASSERT_TRUE(QelClient::Start(FakeDaemonOptions()));
    }

    void Done() {
        EXPECT_TRUE(SendKeepAlive());
        QelClient::Stop();
        ASSERT_TRUE(daemon_.Finish());
        for (size_t i = 0; i < steps_.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(seen_[i].code, steps_[i].code);
            EXPECT_EQ(seen_[i].payload, steps_[i].payload);
        }
    }

    FakeDaemon daemon_;
    std::vector<Step> steps_;
    std::vector<FakeDaemon::Request> seen_;
};
