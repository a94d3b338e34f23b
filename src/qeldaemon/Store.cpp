#include "qeldaemon/Store.h"

struct Store::Impl {};

Store::Store() : impl_(std::make_unique<Impl>()) {}
Store::~Store() = default;

bool Store::Open(const std::string&, const std::string&, const std::string&) { return false; }
void Store::Close() {}
