// Category codes of assets: the code-list grammar ("TR;TV|CY" reads TR and TV,
// or CY), the tables that turn older category classes and kind/type pairs
// into category lists, and the region, display-name and kind-group
// vocabularies that configurations and asset records use.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "ryn/PString.h"
#include "ryn/String.h"

// ---- Code lists: words joined by ';' (runs count as one), alternatives by '|' ----

// The word at text, up to its first ';', '|' or end (text not null).
std::string_view CategoryWordAt(const char* text);
// The text up to its first ';' or '|'; empty for null text.
Ryn::String FirstCategoryToken(const char* text);
// Appends the word (up to its first ';' or '|'), preceded by ';' when the
// list is not empty; a word that is empty there adds nothing.
void AppendCategoryToken(const char* word, Ryn::String& list);
// True when the first alternative of the list holds the word exactly; each
// leading '-' of the word negates the answer.
bool CategoryListContains(const char* list, const char* word);
// True when some alternative of the expression has all its words (negated
// ones included) in the list. A null or empty expression matches.
bool CategoryListMatches(const char* expression, const char* list);
// out = base, then "#" + each word of codes not already there. '|' in codes
// separates words like ';'. out may be the storage of base or codes.
void MergeCategoryCodes(Ryn::String& out, const char* base, const char* codes);

// ---- Lookups ----

// The category list of the first category-class row for the class code (any
// case) whose kind is empty or equals kind (any case); any kind when kind is
// empty. Empty when no row matches.
Ryn::String GetCategoriesForCategoryClass(const char* kind, const char* classCode);
// The category list of the first kind-and-type row for the kind whose type
// expression is empty or matches type (a ';'-separated word list). Kind and
// type are lower-cased first. Empty when no row matches.
Ryn::String GetCategoryForKindAndType(const char* kind, const char* type);

// ---- The tables, built on first use and kept until exit; order matters ----

struct CategoryClassRow {
    const char* kind;  // empty: any kind
    const char* classCode;
    Ryn::String categories;
};

struct KindTypeCategoryRow {
    Ryn::PString kind;            // lower case
    Ryn::PString typeExpression;  // empty: any type
    Ryn::String categories;
};

// code holds two letters as '  XY': first letter in bits 8-15, second in
// bits 0-7, spaces above.
struct RegionCodeRow {
    int32_t code;
    Ryn::String name;
};

struct CategoryNameRow {
    const char* categories;
    Ryn::PString name;
    int32_t flag;
};

struct CategoryGroupRow {
    const char* categories;  // empty in the closing default row
    Ryn::PString group;      // lower case
    int32_t value;
};

std::span<const CategoryClassRow> CategoryClassTable();
std::span<const KindTypeCategoryRow> KindTypeCategoryTable();
// Countries under their two-letter codes, then older region names.
std::span<const RegionCodeRow> RegionCodeTable();
std::span<const CategoryNameRow> CategoryNameTable();
// The groups, then the default row {"", "misc", -1}.
std::span<const CategoryGroupRow> CategoryGroupTable();

// '  XY' for the letters X and Y.
constexpr int32_t MakeRegionCode(char first, char second) {
    return int32_t(0x20200000u | uint32_t(uint8_t(first)) << 8 | uint32_t(uint8_t(second)));
}
