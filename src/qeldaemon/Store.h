// The daemon's durable store of assets: the SQLite index in
// "UserData/assets.tdx" and the asset folders beside it.
#pragma once
#include <memory>
#include <string>

class Store {
public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens or creates the index at `databasePath` and reconciles it with
    // the folders under `userDataFolder`; `installFolder` is the parent of
    // "bin". False, with a line on the daemon's log, when it cannot.
    bool Open(const std::string& installFolder, const std::string& userDataFolder,
              const std::string& databasePath);
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
