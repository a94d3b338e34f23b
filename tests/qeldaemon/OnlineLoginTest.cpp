// The online login end to end: the client starts the installation's real
// qeldaemon, sets the login through the text settings, reads it back as the
// online client does, and runs the login service as a download.
#include <gtest/gtest.h>

#include <string>

#include "assetdb/QelDownload.h"
#include "assetdb/QelRequests.h"
#include "core/ParsedURL.h"
#include "support/ClientInstall.h"

namespace {

std::string Credential() { return GetOnlineLoginCredential().Std(); }

class OnlineLoginTest : public ClientInstallTest {
protected:
    // The login service as the online client runs it: its result, -1 when
    // the daemon did not take the download or never finished it.
    int32_t RunLoginService() {
        ParsedURL url;
        url.Parse(kLoginServiceURL);
        QelDownloadRequest* request = QelDownloadRequest::Start(url, kDownloadModePage);
        if (!request) return -1;
        int32_t result = -1;
        if (request->GetHandle().IsSet() && WaitForDownload(*request) && request->IsDone())
            result = request->GetResult();
        QelDownloadRequest::Destroy(request);
        return result;
    }
};

TEST_F(OnlineLoginTest, TheLoginIsASettingThatTheLoginServiceFills) {
    EXPECT_EQ(Credential(), "");
    ASSERT_TRUE(SetSettingText("online", "login", "a"));
    EXPECT_EQ(Credential(), "a");
    EXPECT_TRUE(ClearOnlineSession());
    EXPECT_EQ(Credential(), "");

    // No service credential: the login fails.
    EXPECT_EQ(RunLoginService(), 1);
    EXPECT_EQ(Credential(), "");

    ASSERT_TRUE(SetSettingText("online", "login-service", "b"));
    EXPECT_EQ(RunLoginService(), 0);
    EXPECT_EQ(Credential(), "b");
    EXPECT_EQ(GetSettingText("online", "login").Std(), "b");

    // The login outlives the daemon: it is the database's.
    EndDaemon();
    StartClient();
    EXPECT_EQ(Credential(), "b");
    EXPECT_TRUE(ClearOnlineSession());
    EXPECT_EQ(Credential(), "");
}

}  // namespace
