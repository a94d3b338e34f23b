// Test support: the daemon's server on a free loopback port with a request
// table the test fills (the daemon's own codes plus test handlers), no store.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "qeldaemon/Connection.h"
#include "qeldaemon/FrameBudget.h"
#include "qeldaemon/Server.h"

inline const std::string kTestDatabasePath = "/nowhere/install/UserData/assets.tdx";

class TestServer {
public:
    explicit TestServer(uint64_t budgetBytes = kFrameBudgetBytes) : budget(budgetBytes) {
        RegisterSystemRequests(table);
        services.databasePath = kTestDatabasePath;
        services.table = &table;
        services.requestStop = [this] { ++stopRequests; };
        services.budget = &budget;
    }

    // Listens and accepts, with the limits in `services`; false on failure.
    bool Serve() {
        server = std::make_unique<Server>(services);
        return server->Listen() && server->Start();
    }
    uint16_t Port() const { return server->Port(); }

    RequestTable table;
    FrameBudget budget;
    ConnectionServices services;
    std::unique_ptr<Server> server;
    std::atomic<int> stopRequests{0};
};
