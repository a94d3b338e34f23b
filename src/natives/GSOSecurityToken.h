// The script class SecurityToken: rights that script libraries grant to
// assets. Tokens never change once made; the Library natives make, merge,
// re-issue and check them through the operations here.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "natives/KorvexBaseSpec.h"
#include "natives/NativeObject.h"
#include "ryn/PString.h"
#include "soup/KUID.h"

namespace GSRuntime {
class GSArray;
class GSContext;
class GSStack;
}  // namespace GSRuntime

// The issuing Library as tokens know it. The serial is taken once, when the
// Library is made (NextTokenIssuerSerial), and never given to another, so a
// Library made later never inherits an older one's grants.
struct TokenIssuer {
    uint64_t serial = 0;
    KUID kuid;  // the Library's asset
};

// The next issuer serial of the process: 1, 2, 3, ... in creation order.
uint64_t NextTokenIssuerSerial();

struct TokenRightOrder {
    bool operator()(const Ryn::PString& a, const Ryn::PString& b) const { return a.View() < b.View(); }
};
using TokenRights = std::set<Ryn::PString, TokenRightOrder>;
using TokenGrantTable = std::map<KUID, TokenRights, KUIDSetOrder>;
// Issuer serial -> its grants.
using TokenGrants = std::map<uint64_t, TokenGrantTable>;

// The string elements of a script array as rights; null or non-string
// elements are skipped, duplicates collapse. A null array gives none.
TokenRights TokenRightsOf(const GSRuntime::GSArray* array);
// The SecurityToken elements of a script array, in order; null elements and
// other objects are skipped.
std::vector<const class GSOSecurityToken*> SecurityTokensOf(const GSRuntime::GSArray* array);

class GSOSecurityToken final : public GSONativeObject {
public:
    // The right that lets its grantee re-issue a token it holds.
    static constexpr const char kDuplicateRight[] = "duplicate-token";

    // Each new token is bound to its class in the context and holds one
    // count for the caller; null when the class record is missing or memory
    // runs out.

    // One grant: issuer -> grantee with the rights.
    static GSOSecurityToken* Issue(GSRuntime::GSContext* context, const TokenIssuer& issuer, const KUID& grantee,
                                   const TokenRights& rights);
    // The token's grants, copied.
    static GSOSecurityToken* Copy(const GSOSecurityToken& token, GSRuntime::GSContext* context);
    // The first token copied, the others' grants added to it (rights of the
    // same issuer and grantee united); null for no tokens.
    static GSOSecurityToken* Merge(const std::vector<const GSOSecurityToken*>& tokens, GSRuntime::GSContext* context);
    // The token re-issued by issuer to grantee with the rights; null for no
    // rights, and null with a log line when the issuer may not re-issue it.
    static GSOSecurityToken* Reissue(GSRuntime::GSContext* context, const TokenIssuer& issuer,
                                     const GSOSecurityToken& token, const KUID& grantee, const TokenRights& rights);
    // Whether the issuer granted the grantee the right in this token.
    bool Check(uint64_t issuerSerial, const KUID& grantee, const Ryn::PString& right) const;

    const TokenGrants& Grants() const { return grants_; }

    void IsOwnerLocallyModified(GSRuntime::GSStack* stack);

private:
    template <class T, class... Args>
    friend T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args);
    explicit GSOSecurityToken(TokenGrants grants) : grants_(std::move(grants)) {}
    static GSOSecurityToken* Make(GSRuntime::GSContext* context, TokenGrants grants);

    TokenGrants grants_;
};
