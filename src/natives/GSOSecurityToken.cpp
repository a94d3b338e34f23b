/*
 * Builds and queries security tokens, each a table from issuer serial to grantee to a set of
 * rights. Script arrays are first turned into rights or token lists; Issue, Copy, Merge and
 * Reissue then put together a new table and pass it to Make, leaving the source tokens untouched.
 * Check looks up one right in that table, and the script native asks about the grantees' assets.
 */
#include "natives/GSOSecurityToken.h"

#include <atomic>

#include "core/Diagnostics.h"
#include "natives/NativeBindings.h"
#include "natives/NativeParams.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"

namespace {

// Each element's reference, without a count of its own.
template <class Visit>
void ForEachReference(const GSRuntime::GSArray* array, Visit visit) {
    // A null array or one of another kind counts as empty, so callers get an empty result and no
    // error.
    if (!array || array->Kind() != GSRuntime::GSArray::kReferences) return;
    for (int32_t i = 0; i < array->GetCount(); ++i) {
        GSRuntime::GSReference reference = nullptr;
        if (array->GetObjectElement(i, &reference, false) && reference) visit(reference);
    }
}

}  // namespace

uint64_t NextTokenIssuerSerial() {
    static std::atomic<uint64_t> last{0};
    // fetch_add returns the old value, so the first serial is 1. Relaxed order is enough: the
    // serials need only differ, and no other data is published through them.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TokenRights TokenRightsOf(const GSRuntime::GSArray* array) {
    TokenRights rights;
    ForEachReference(array, [&](GSRuntime::GSReference reference) {
        // Elements that are not strings are skipped without notice.
        if (const GSRuntime::GSString* string = GSRuntime::GSString::Of(reference)) {
            rights.insert(Ryn::PString(string->Text().View()));
        }
    });
    return rights;
}

std::vector<const GSOSecurityToken*> SecurityTokensOf(const GSRuntime::GSArray* array) {
    std::vector<const GSOSecurityToken*> tokens;
    ForEachReference(array, [&](GSRuntime::GSReference reference) {
        if (const auto* token = dynamic_cast<const GSOSecurityToken*>(NativeOwner(reference))) {
            // The pointers are borrowed: no reference is added, so they hold only while something
            // else, such as the array, keeps the tokens alive.
            tokens.push_back(token);
        }
    });
    return tokens;
}

GSOSecurityToken* GSOSecurityToken::Make(GSRuntime::GSContext* context, TokenGrants grants) {
    return MakeNativeObject<GSOSecurityToken>(ScriptClassRecord::SecurityToken, context, std::move(grants));
}

GSOSecurityToken* GSOSecurityToken::Issue(GSRuntime::GSContext* context, const TokenIssuer& issuer,
                                          const KUID& grantee, const TokenRights& rights) {
    TokenGrants grants;
    // The issuer is recorded by serial, not by kuid, and Check must be asked with that same
    // serial.
    grants[issuer.serial][grantee] = rights;
    return Make(context, std::move(grants));
}

GSOSecurityToken* GSOSecurityToken::Copy(const GSOSecurityToken& token, GSRuntime::GSContext* context) {
    return Make(context, token.grants_);
}

// Unites the grants per issuer and grantee. If one token has issuer 1 giving G {a}, and another
// has issuer 1 giving G {b} and issuer 2 giving H {c}, the result is 1: G {a, b} and 2: H {c}. No
// tokens give null.
GSOSecurityToken* GSOSecurityToken::Merge(const std::vector<const GSOSecurityToken*>& tokens,
                                          GSRuntime::GSContext* context) {
    if (tokens.empty()) return nullptr;
    TokenGrants grants = tokens.front()->grants_;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        for (const auto& [issuer, table] : tokens[i]->grants_) {
            // Creates an empty table for an issuer that the earlier tokens lacked.
            TokenGrantTable& merged = grants[issuer];
            for (const auto& [grantee, rights] : table) merged[grantee].insert(rights.begin(), rights.end());
        }
    }
    return Make(context, std::move(grants));
}

GSOSecurityToken* GSOSecurityToken::Reissue(GSRuntime::GSContext* context, const TokenIssuer& issuer,
                                            const GSOSecurityToken& token, const KUID& grantee,
                                            const TokenRights& rights) {
    if (rights.empty()) return nullptr;
    const Ryn::PString duplicate(kDuplicateRight);
    // The scan stops after the first issuer that granted the caller
    // "duplicate-token": the caller counts as an issuer only if it came first.
    bool isIssuer = false;
    bool mayDuplicate = false;
    for (const auto& [serial, table] : token.grants_) {
        if (serial == issuer.serial) isIssuer = true;
        // Rights are held under the caller's kuid, while being an issuer goes by serial; the two
        // tests are independent.
        const auto held = table.find(issuer.kuid);
        if (held != table.end() && held->second.count(duplicate)) {
            mayDuplicate = true;
            break;
        }
    }
    if (!isIssuer && !mayDuplicate) {
        LogPrintf("GSOSecurityToken::ReIssueToken> Unauthorised attempt made to re-issue security token (%s)",
                  issuer.kuid.ToTagString().c_str());
        return nullptr;
    }
    // Works on a copy, in which the other issuers' grants stay as they are. A caller found to be
    // both issuer and holder of the right matches neither branch below and gets the copy
    // unchanged.
    TokenGrants grants = token.grants_;
    if (isIssuer && !mayDuplicate) {
        // An issuer narrows its own grant to itself; it never widens one.
        TokenGrantTable& own = grants[issuer.serial];
        const auto held = own.find(issuer.kuid);
        if (held != own.end()) {
            TokenRights kept;
            for (const Ryn::PString& right : held->second) {
                // Keeps the overlap only: holding {a, b} and asking for {b, c} leaves {b}.
                if (rights.count(right)) kept.insert(right);
            }
            held->second = std::move(kept);
        }
    } else if (!isIssuer) {
        // A duplicate names the new grantee with no rights of its own.
        grants[issuer.serial] = TokenGrantTable{{grantee, TokenRights()}};
    }
    return Make(context, std::move(grants));
}

// True only if this issuer gave this grantee this right; the same right from another issuer does
// not count.
bool GSOSecurityToken::Check(uint64_t issuerSerial, const KUID& grantee, const Ryn::PString& right) const {
    const auto table = grants_.find(issuerSerial);
    if (table == grants_.end()) return false;
    const auto rights = table->second.find(grantee);
    return rights != table->second.end() && rights->second.count(right) != 0;
}

void GSOSecurityToken::IsOwnerLocallyModified(GSRuntime::GSStack* stack) {
    for (const auto& [issuer, table] : grants_) {
        for (const auto& [grantee, rights] : table) {
            KorvexBaseSpec* spec = AcquireAssetSpec(grantee, 0);
            // Grantees whose spec cannot be had are passed over, so a token with no such asset, or
            // no grants, answers false.
            if (!spec) continue;
            // The spec keeps the answer: each asset is asked once.
            const bool modified = spec->IsLocallyModified();
            PlovendrikSpec* held = spec;
            ReleaseAssetSpec(held);
            if (modified) {
                PushBool(stack, true);
                return;
            }
        }
    }
    PushBool(stack, false);
}

void RegisterSecurityTokenNatives(GSRuntime::GSMachine& machine) {
    static const MemberNativeRow<GSOSecurityToken> kNatives[] = {
        {"bool", "IsOwnerLocallyModified()", &GSOSecurityToken::IsOwnerLocallyModified},
    };
    AddMemberNatives(machine, "SecurityToken", kNatives);
}
