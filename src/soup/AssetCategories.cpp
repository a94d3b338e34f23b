// Category codes: the code-list scanner and the fixed category tables with
// their two lookups.
#include "soup/AssetCategories.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// The terminator counts as an end, so a scan needs no length. '-' and '#' do not end a word: they
// belong to the word they stand in.
bool EndsWord(char c) { return c == '\0' || c == ';' || c == '|'; }


// Changes A to Z only and does not consult the C locale; other bytes, such as those of UTF-8
// sequences, pass through as they are.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Compares whole texts, not prefixes: "xt" equals "XT" but not "XTA".
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Comes first because the loop takes its bound from a alone and indexes b with it.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Null gives an empty string. The result is a copy, so the caller's text keeps its case.
std::string LowerAscii(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Word by word through the first alternative of the list.
bool FirstAlternativeHolds(const char* list, std::string_view word) {
    // Stops at the first '|': for the list "TK;BRG|TR" the words TK and BRG can be found, TR
    // cannot. The list must not be null; CategoryListContains checks that before it calls.
    const char* p = list;
    while (*p != '\0' && *p != '|') {
        // Steps over separators, so leading, doubled and trailing ones do no harm. Without this
        // step the candidate at a ';' would be empty and p would stay where it is for good.
        if (*p == ';') {
            ++p;
            continue;
        }
        std::string_view candidate = CategoryWordAt(p);
        // Whole words are compared, case included: "TK" is not found in "TKX" or in "tk".
        if (candidate == word) return true;
        // The candidate has at least one character here, so p moves on and lands on a separator or
        // on the terminator.
        p += candidate.size();
    }
    return false;
}

}  // namespace

// Gives the word that starts exactly at text: for "TR;TV" that is "TR", and three characters
// further on it is "TV". On a separator or at the end the result is empty. The view points into
// the caller's text, so it lasts only as long as that text does, and text must not be null.
std::string_view CategoryWordAt(const char* text) {
    const char* end = text;
    while (!EndsWord(*end)) ++end;
    return {text, size_t(end - text)};
}

// ---- Code lists ----

Ryn::String FirstCategoryToken(const char* text) {
    // Null gives an empty string. Leading separators are not skipped, so ";TR" gives an empty
    // string as well.
    if (!text) return {};
    return Ryn::String(CategoryWordAt(text));
}

// Adds only the first word of its input: "TR;TV" appended to "BD" gives "BD;TR". It does not look
// for duplicates; MergeCategoryCodes makes that test before it calls.
void AppendCategoryToken(const char* word, Ryn::String& list) {
    // Null, an empty text and a text that starts with a separator leave the list as it is, so no
    // empty word gets in.
    if (!word || EndsWord(*word)) return;
    // The separator goes in only when something stands before it, so the first word of an empty
    // list gets no leading ';'.
    if (!list.IsEmpty()) list.Std() += ';';
    // word must not point into the list's own storage, since adding the ';' may already have moved
    // that storage.
    list.Std() += CategoryWordAt(word);
}

// Tests for one word, with each leading '-' turning the answer round. For the list "TR;TV", the
// word "TV" gives true, "-TV" false, "-BD" true and "--TV" true again. Text after the first word
// is ignored, which lets CategoryListMatches pass a pointer into the middle of its expression.
bool CategoryListContains(const char* list, const char* word) {
    // A long run of '-' must not cost stack: count the negations instead.
    bool negated = false;
    if (word) {
        // Moves only the local pointer. Afterwards word stands on the bare word that is looked up,
        // and negated tells whether the number of signs was odd.
        while (*word == '-') {
            negated = !negated;
            ++word;
        }
    }
    // An empty word (also one that starts with ';') is never held: a list has no empty words.
    const bool held = list && word && !EndsWord(*word) && FirstAlternativeHolds(list, CategoryWordAt(word));
    // Unequal means exclusive or: the answer is held, flipped when negated. A null list holds
    // nothing, so "-TV" is true for it; a lone "-" is true too, because the empty word left after
    // the sign is not held.
    return held != negated;
}

// Evaluates alternatives separated by '|', each a set of words joined by ';' that must all hold,
// and returns at the first alternative that does. With "TK;BRG|TO;-SIN" and the list "TO;SIG", the
// first alternative fails on TK; in the second TO is held and SIN is absent, so the result is
// true.
bool CategoryListMatches(const char* expression, const char* list) {
    // An empty expression sets no condition and fits even a null list. Rows with an empty type
    // expression in the kind table follow the same rule.
    if (!expression || *expression == '\0') return true;
    const char* p = expression;
    while (*p != '\0') {
        // Each alternative starts as fulfilled and a word can only spoil it. One without words
        // therefore holds: "|TK" and ";" fit any list. A trailing '|' adds no such alternative,
        // because the outer loop ends at the terminator before it gets here.
        bool allHeld = true;
        while (*p != '\0' && *p != '|') {
            // Separators must be stepped over here: CategoryWordAt gives an empty word at a ';',
            // and the advance below would be zero.
            if (*p == ';') {
                ++p;
                continue;
            }
            // After a failure the remaining words are still walked but no longer looked up, so
            // that p reaches the '|' where the next alternative begins.
            if (allHeld && !CategoryListContains(list, p)) allHeld = false;
            // The length includes any '-' signs, as they are part of the word in the text; "-SIN"
            // moves p by four.
            p += CategoryWordAt(p).size();
        }
        if (allHeld) return true;
        // The inner loop stops on a '|' or on the terminator. Only the bar is stepped over, so the
        // outer test still sees the end of the text.
        if (*p == '|') ++p;
    }
    return false;
}

// Makes out the base list followed by the words of codes, each marked with '#' and left out if the
// marked form is already there. Base "TR;TV" with codes "XT;;XT" gives "TR;TV;#XT". What out held
// before is lost unless it is passed as base or codes.
void MergeCategoryCodes(Ryn::String& out, const char* base, const char* codes) {
    // Copies first: base or codes may be out's own storage.
    std::string baseText = base ? base : "";
    // Null is taken as empty: without codes the result is just the base.
    std::string codeText = codes ? codes : "";
    // The base goes in as it stands, with no marks added and no duplicates removed.
    out = Ryn::String(std::move(baseText));

    // Lives outside the loop so that one buffer can serve all the words.
    std::string marked;
    size_t at = 0;
    while (at < codeText.size()) {
        // '|' has no meaning in codes; taking it as a separator keeps the scan moving.
        if (codeText[at] == ';' || codeText[at] == '|') {
            ++at;
            continue;
        }
        size_t end = codeText.find_first_of(";|", at);
        // The last word has no separator after it and runs to the end of the text.
        if (end == std::string::npos) end = codeText.size();
        // assign drops the previous word before the new one is added. For "XT;AA" the second round
        // has at 3 and end 5, which makes "#AA".
        marked.assign("#").append(codeText, at, end - at);
        // The search covers the words added in earlier rounds, so a word repeated in codes goes in
        // once. With the '#' in front, a code that starts with '-' is looked up literally instead
        // of being read as a negation.
        if (!CategoryListContains(out.c_str(), marked.c_str())) AppendCategoryToken(marked.c_str(), out);
        // Leaves at on the separator or at the end of the text; the top of the loop deals with
        // both.
        at = end;
    }
}

// ---- Tables ----

std::span<const CategoryClassRow> CategoryClassTable() {
    // Row order matters, because GetCategoriesForCategoryClass takes the first row that fits. A
    // class code can stand under several kinds: SP is "SY;SPLN" for track and "RD;SPLN" for
    // spline, and without a kind the track row, being earlier, decides. An empty kind, as in the F
    // rows, fits every kind.
    static const CategoryClassRow rows[] = {
        {"traincar", "AA", "TR;TV;LOC;ELEC"},
        {"traincar", "AC", "TR;TV;LOC;ELEC"},
        {"traincar", "AE", "TR;TV;LOC;OTHR"},
        {"traincar", "AD", "TR;TV;LOC;ELEC"},
        {"traincar", "AG", "TR;TV;LOC;OTHR"},
        {"traincar", "AH", "TR;TV;LOC;DIES"},
        {"traincar", "AL", "TR;TV;LOC;DIES"},
        {"traincar", "AM", "TR;TV;LOC;OTHR"},
        {"traincar", "AS", "TR;TV;TDR"},
        {"traincar", "AS", "TR;TV;LOC;STEM"},
        {"traincar", "AT", "TR;TV;LOC;STEM"},
        {"buildable", "BB", "BD;BDB;FIXD"},
        {"scenery", "BC", "BD;COM"},
        {"scenery", "BH", "BD;RES"},
        {"scenery", "BI", "BD;IND;NACT"},
        {"industry", "BIN", "BD;IND;ACTV"},
        {"scenery", "BPN", "BD;STA;NACT"},
        {"industry", "BPF", "BD;STA;ACTV"},
        {"scenery", "BR", "BD;RRD"},
        {"scenery", "BS", "BD;SPC"},
        {"scenery", "BU", "BD;UTL"},
        {"scenery", "BT", "RD;ACC"},
        {"scenery", "BR", "TO;CAT"},
        {"traincar", "CB", "TR;TV;CAB"},
        {"traincar", "CC", "TR;TV;CAB"},
        {"environment", "ES", "TX;ENV;SKYS"},
        {"water2", "EW", "TX;ENV;AQUA"},
        {"", "FT", "FL;SCEN"},
        {"", "FC", "FL;SCEN"},
        {"", "FF", "FL;SCEN"},
        {"", "FO", "FL;SCEN"},
        {"", "FS", "FL;SCEN"},
        {"groundtexture", "GA", "TX;ENV;GRND"},
        {"groundtexture", "GL", "TX;ENV;GRND"},
        {"groundtexture", "GS", "TX;ENV;GRND"},
        {"mesh", "HM", "CMP;MESH"},
        {"product", "IC", "CY;CON"},
        {"product", "IP", "CY;PAX"},
        {"product", "IB", "CY;BKL"},
        {"product", "IL", "CY;LIQ"},
        {"texture", "JC", "TX;NEV"},
        {"texture", "JI", "TX;NEV"},
        {"texture", "JO", "TX;NEV"},
        {"texture", "JP", "TX;NEV"},
        {"texture-group", "JO", "TX;NEV"},
        {"traincar", "LT", "TR;TV;TRM"},
        {"traincar", "LS", "TR;TV;LTR"},
        {"traincar", "LM", "TR;TV;MNR"},
        {"traincar", "MA", "TR;TV;MNT"},
        {"traincar", "MB", "TR;TV;FRT;HOPP"},
        {"traincar", "MC", "TR;TV;MNT"},
        {"traincar", "MD", "TR;TV;MNT"},
        {"traincar", "ME", "TR;TV;MNT"},
        {"traincar", "MF", "TR;TV;MNT"},
        {"traincar", "MI", "TR;TV;MNT"},
        {"traincar", "MT", "TR;TV;MNT"},
        {"traincar", "MP", "TR;TV;MNT"},
        {"traincar", "MS", "TR;TV;MNT"},
        {"traincar", "MX", "TR;TV;MNT"},
        {"traincar", "MW", "TR;TV;MNT"},
        {"", "OA", "FA"},
        {"", "OH", "PP"},
        {"drivercharacter", "OHD", "DR"},
        {"traincar", "PA", "TR;TV;PAX;SEAT"},
        {"traincar", "PC", "TR;TV;PAX;SEAT"},
        {"traincar", "PD", "TR;TV;PAX;SEAT"},
        {"traincar", "PO", "TR;TV;PAX;SEAT"},
        {"traincar", "PB", "TR;TV;PAX;MAIL"},
        {"traincar", "PM", "TR;TV;PAX;MAIL"},
        {"traincar", "PS", "TR;TV;PAX;OTHR"},
        {"traincar", "PP", "TR;TV;PAX;OTHR"},
        {"traincar", "PL", "TR;TV;PAX;OTHR"},
        {"traincar", "PH", "TR;TV;PAX;OTHR"},
        {"traincar", "PR", "TR;TV;PAX;OTHR"},
        {"traincar", "PU", "TR;TV;PAX;OTHR"},
        {"traincar", "PV", "TR;TV;PAX;OTHR"},
        {"traincar", "PX", "TR;TV;PAX;OTHR"},
        {"traincar", "RA", "TR;TV;RCR;ELEC"},
        {"traincar", "RC", "TR;TV;RCR;ELEC"},
        {"traincar", "RD", "TR;TV;RCR;DIES"},
        {"traincar", "RH", "TR;TV;RCR;DIES"},
        {"traincar", "RP", "TR;TV;RCR;DIES"},
        {"traincar", "RS", "TR;TV;RCR;STEM"},
        {"traincar", "RP", "TR;TV;RCR;OTHR"},
        {"track", "SF", "SY;FNC;SPLN"},
        {"track", "SP", "SY;SPLN"},
        {"track", "SR", "RD;SPLN"},
        {"track", "SS", "SY;PWL;SPLN"},
        {"track", "SV", "FL;SPLN"},
        {"bridge", "TB", "TK;BRG"},
        {"bridge", "TT", "TK;TUN"},
        {"track", "TR", "TK;RLS"},
        {"spline", "SP", "RD;SPLN"},
        {"bridge", "TR", "TK;RLS"},
        {"fixedtrack", "TF", "RLS;FIXD;SWT"},
        {"scenery", "VA", "VE;AIR"},
        {"scenery", "VL", "VE;LND"},
        {"scenery", "VS", "VE;SEA"},
        {"scenery", "WA", "TO;SIG"},
        {"scenery", "WS", "TO;SIN"},
        {"scenery", "WX", "TO"},
        {"traincar", "XT", "TR;TV;FRT;TANK"},
        {"traincar", "XTA", "TR;TV;FRT;TANK"},
        {"traincar", "XTS", "TR;TV;FRT;TANK"},
        {"traincar", "XTM", "TR;TV;FRT;TANK"},
        {"traincar", "XF", "TR;TV;FRT;FLAT"},
        {"traincar", "XFA", "TR;TV;FRT;FLAT"},
        {"traincar", "XFC", "TR;TV;FRT;FLAT"},
        {"traincar", "XFD", "TR;TV;FRT;FLAT"},
        {"traincar", "XFH", "TR;TV;FRT;FLAT"},
        {"traincar", "XFM", "TR;TV;FRT;FLAT"},
        {"traincar", "XA", "TR;TV;FRT;RACK"},
        {"traincar", "XAA", "TR;TV;FRT;RACK"},
        {"traincar", "XAB", "TR;TV;FRT;RACK"},
        {"traincar", "XG", "TR;TV;FRT;HOPP"},
        {"traincar", "XGB", "TR;TV;FRT;HOPP"},
        {"traincar", "XGC", "TR;TV;FRT;HOPP"},
        {"traincar", "XGE", "TR;TV;FRT;HOPP"},
        {"traincar", "XGR", "TR;TV;FRT;HOPP"},
        {"traincar", "XGS", "TR;TV;FRT;HOPP"},
        {"traincar", "XHC", "TR;TV;FRT;HOPP"},
        {"traincar", "XHB", "TR;TV;FRT;HOPP"},
        {"traincar", "XHE", "TR;TV;FRT;HOPP"},
        {"traincar", "XHR", "TR;TV;FRT;HOPP"},
        {"traincar", "XHS", "TR;TV;FRT;HOPP"},
        {"traincar", "XHT", "TR;TV;FRT;HOPP"},
        {"traincar", "XGT", "TR;TV;FRT;HOPP"},
        {"traincar", "XB", "TR;TV;FRT;REEF"},
        {"traincar", "XBD", "TR;TV;FRT;REEF"},
        {"traincar", "XBG", "TR;TV;FRT;REEF"},
        {"traincar", "XBI", "TR;TV;FRT;REEF"},
        {"traincar", "XR", "TR;TV;FRT;REEF"},
        {"traincar", "XRI", "TR;TV;FRT;REEF"},
        {"traincar", "XRM", "TR;TV;FRT;REEF"},
        {"traincar", "XV", "TR;TV;FRT;REEF"},
        {"traincar", "XVG", "TR;TV;FRT;REEF"},
        {"traincar", "XVP", "TR;TV;FRT;REEF"},
        {"traincar", "XL", "TR;TV;FRT;ANTX"},
        {"traincar", "XLA", "TR;TV;FRT;ANTX"},
        {"traincar", "XLC", "TR;TV;FRT;ANTX"},
        {"traincar", "XLH", "TR;TV;FRT;ANTX"},
        {"traincar", "XI", "TR;TV;FRT;OTHR"},
        {"traincar", "XIB", "TR;TV;FRT;OTHR"},
        {"traincar", "XIT", "TR;TV;FRT;OTHR"},
        {"traincar", "XS", "TR;TV;FRT;OTHR"},
        {"traincar", "XSN", "TR;TV;FRT;OTHR"},
        {"traincar", "XSU", "TR;TV;FRT;OTHR"},
        {"drivercommand", "YD", "SQ;GEN"},
        {"htmlasset", "YH", "HT"},
        {"map", "YM", "RT"},
        {"profile", "YP", "SS"},
        {"region", "YX", "REGN"},
        {"behavior", "YR", "RU;GEN"},
        {"activity", "YS", "SC"},
        {"traincar", "ZE", "TR;CMP;ESPC"},
        {"hornsound", "ZH", "TR;CMP;HORN"},
        {"interior", "ZI", "TR;CMP;INTR"},
        {"pantograph", "ZP", "TR;CMP;PANT"},
        {"enginesound", "ZS", "TR;CMP;ESND"},
        {"bogey", "ZB", "TR;CMP;BOGY"},
        {"tintmill-template", "ZX", "TMT"},
        {"tintmill-skin", "ZY", "TMS"},
    };
    // The array is static, so the span stays usable after the return and every call hands out the
    // same rows.
    return rows;
}

// Rows are tried from the top and the first fit wins, so for bridge the narrow type expressions
// come before the wide ones. A type of "road;tunnels" also fulfils plain "road"; with those two
// rows swapped it would get "SPLN;BRG" instead of "SPLN;TUN". Kinds and type words must be written
// in lower case, because the lookup lowers only the caller's text.
std::span<const KindTypeCategoryRow> KindTypeCategoryTable() {
    // Words written "?WS", "?EW" and the like are stored with their question mark.
    static const KindTypeCategoryRow rows[] = {
        {"fixedtrack", "", "FIXD;SWT"},
        {"bridge", "road;tunnels", "SPLN;TUN"},
        {"bridge", "road", "SPLN;BRG"},
        {"bridge", "bridges", "TK;BRG"},
        {"bridge", "tunnels", "TK;TUN"},
        {"bridge", "track", "TK"},
        {"bridge", "rails", "TK"},
        {"bridge", "", "SPLN;BRG"},
        {"spline", "", "SPLN;BRG"},
        {"track", "road", "SPLN"},
        {"track", "rails", "TK"},
        {"track", "track", "TK"},
        {"track", "", "SPLN"},
        {"groundbrush", "", "BRSH"},
        {"groundtexture", "", "TX;ENV;GRND"},
        {"map", "", "RT"},
        {"industry", "", "BD;IND;ACTV;FIXD"},
        {"profile", "", "SS"},
        {"scenery", "trackside", "TO"},
        {"scenery", "", "SY;SCEN"},
        {"mospeedboard", "", "TO;?WS"},
        {"mosignal", "", "TO;?WA"},
        {"mojunction", "", "TO;?WX"},
        {"mocrossing", "", "FIXD;CROS"},
        {"buildable", "", "BD;BDB;FIXD"},
        {"turntable", "", "FIXD;TURN"},
        {"traincar", "tender", "TR;TV;TEND"},
        {"traincar", "locomotive", "TR;TV;LOCO"},
        {"traincar", "rollingstock", "TR;TV;ROLL"},
        {"traincar", "", "TR;TV"},
        {"consist", "", "CN"},
        {"water2", "", "?EW"},
        {"environment", "", "?ENV"},
        {"engine", "", "TR;CMP;ESPC"},
        {"steam-engine", "", "TR;CMP;ESPC"},
        {"bogey", "", "TR;CMP;BOGY"},
        {"interior", "", "TR;CMP;INTR"},
        {"pantograph", "", "TR;CMP;PANT"},
        {"hornsound", "", "TR;CMP;HORN;SD"},
        {"enginesound", "", "TR;CMP;ESND;SD"},
        {"region", "", "REGN"},
        {"activity", "", "SC"},
        {"behavior", "", "RU;GEN"},
        {"drivercharacter", "", "DR"},
        {"drivercommand", "", "SQ;GEN"},
        {"library", "", "SLIB"},
        {"kni-render-plugin", "", "SLIB"},
        {"servlet", "", "SVLT"},
        {"gameplaymenu", "", "GMNU"},
        {"product", "", "PROD"},
        {"product-category", "", "PRDC"},
        {"html-asset", "", "HT"},
        {"mesh", "", "CMP;MESH"},
        {"texture", "", "CMP;TX"},
        {"tracksound", "", "CMP;TSND;SD"},
        {"achievement-group", "", "ACHG"},
        {"achievement-category", "", "ACHC"},
        {"library", "achievementvariable", "SLIB;ACHU"},
    };
    // As with the class table, the span refers to static storage and is not tied to the call.
    return rows;
}

namespace {

// A row as it is written in the source list, before its code is packed and its name becomes a
// Ryn::String.
struct RegionSource {
    // MakeRegionRow reads both characters without a check, so a shorter code must not be entered;
    // anything after the second would be ignored.
    const char* code;  // two characters
    const char* name;
};

// Packs the two characters with MakeRegionCode, so whoever looks up a region must build the code
// the same way to find it.
RegionCodeRow MakeRegionRow(const RegionSource& source) {
    return {MakeRegionCode(source.code[0], source.code[1]), Ryn::String(source.name)};
}

}  // namespace

// Built in two steps: the literals below are turned into RegionCodeRow values once, in the same
// order, and every call then returns a view of that result.
std::span<const RegionCodeRow> RegionCodeTable() {
    // Codes are not unique. US stands for "United States" and, further down, for "USA" and
    // "THIRD_PARTY_USA". The country rows come first, so a search by code that stops at the first
    // hit gets the country name, while a search by name can still reach the older spellings. New
    // aliases for a listed country belong at the end for that reason.
    static const RegionSource sources[] = {
        // Countries, ISO 3166-1 as of the late 1990s (CD follows CF).
        {"AD", "Andorra"},
        {"AE", "United Arab Emirates"},
        {"AF", "Afghanistan"},
        {"AG", "Antigua and Barbuda"},
        {"AI", "Anguilla"},
        {"AL", "Albania"},
        {"AM", "Armenia"},
        {"AN", "Netherlands Antilles"},
        {"AO", "Angola"},
        {"AQ", "Antarctica"},
        {"AR", "Argentina"},
        {"AS", "American Samoa"},
        {"AT", "Austria"},
        {"AU", "Australia"},
        {"AW", "Aruba"},
        {"AZ", "Azerbaidjan"},
        {"BA", "Bosnia-Herzegovina"},
        {"BB", "Barbados"},
        {"BD", "Bangladesh"},
        {"BE", "Belgium"},
        {"BF", "Burkina Faso"},
        {"BG", "Bulgaria"},
        {"BH", "Bahrain"},
        {"BI", "Burundi"},
        {"BJ", "Benin"},
        {"BM", "Bermuda"},
        {"BN", "Brunei Darussalam"},
        {"BO", "Bolivia"},
        {"BR", "Brazil"},
        {"BS", "Bahamas"},
        {"BT", "Bhutan"},
        {"BV", "Bouvet Island"},
        {"BW", "Botswana"},
        {"BY", "Belarus"},
        {"BZ", "Belize"},
        {"CA", "Canada"},
        {"CC", "Cocos (Keeling) Islands"},
        {"CF", "Central African Republic"},
        {"CD", "Congo, The Democratic Republic of the"},
        {"CG", "Congo"},
        {"CH", "Switzerland"},
        {"CI", "Ivory Coast (Cote D'Ivoire)"},
        {"CK", "Cook Islands"},
        {"CL", "Chile"},
        {"CM", "Cameroon"},
        {"CN", "China"},
        {"CO", "Colombia"},
        {"CR", "Costa Rica"},
        {"CS", "Former Czechoslovakia"},
        {"CU", "Cuba"},
        {"CV", "Cape Verde"},
        {"CX", "Christmas Island"},
        {"CY", "Cyprus"},
        {"CZ", "Czech Republic"},
        {"DE", "Germany"},
        {"DJ", "Djibouti"},
        {"DK", "Denmark"},
        {"DM", "Dominica"},
        {"DO", "Dominican Republic"},
        {"DZ", "Algeria"},
        {"EC", "Ecuador"},
        {"EE", "Estonia"},
        {"EG", "Egypt"},
        {"EH", "Western Sahara"},
        {"ER", "Eritrea"},
        {"ES", "Spain"},
        {"ET", "Ethiopia"},
        {"FI", "Finland"},
        {"FJ", "Fiji"},
        {"FK", "Falkland Islands"},
        {"FM", "Micronesia"},
        {"FO", "Faroe Islands"},
        {"FR", "France"},
        {"FX", "France (European Territory)"},
        {"GA", "Gabon"},
        {"GB", "Great Britain"},
        {"GD", "Grenada"},
        {"GE", "Georgia"},
        {"GF", "French Guyana"},
        {"GH", "Ghana"},
        {"GI", "Gibraltar"},
        {"GL", "Greenland"},
        {"GM", "Gambia"},
        {"GN", "Guinea"},
        {"GP", "Guadeloupe (French)"},
        {"GQ", "Equatorial Guinea"},
        {"GR", "Greece"},
        {"GS", "S. Georgia & S. Sandwich Isls."},
        {"GT", "Guatemala"},
        {"GU", "Guam (USA)"},
        {"GW", "Guinea Bissau"},
        {"GY", "Guyana"},
        {"HK", "Hong Kong"},
        {"HM", "Heard and McDonald Islands"},
        {"HN", "Honduras"},
        {"HR", "Croatia"},
        {"HT", "Haiti"},
        {"HU", "Hungary"},
        {"ID", "Indonesia"},
        {"IE", "Ireland"},
        {"IL", "Israel"},
        {"IN", "India"},
        {"IO", "British Indian Ocean Territory"},
        {"IQ", "Iraq"},
        {"IR", "Iran"},
        {"IS", "Iceland"},
        {"IT", "Italy"},
        {"JM", "Jamaica"},
        {"JO", "Jordan"},
        {"JP", "Japan"},
        {"KE", "Kenya"},
        {"KG", "Kyrgyz Republic (Kyrgyzstan)"},
        {"KH", "Cambodia, Kingdom of"},
        {"KI", "Kiribati"},
        {"KM", "Comoros"},
        {"KN", "Saint Kitts & Nevis Anguilla"},
        {"KP", "North Korea"},
        {"KR", "South Korea"},
        {"KW", "Kuwait"},
        {"KY", "Cayman Islands"},
        {"KZ", "Kazakhstan"},
        {"LA", "Laos"},
        {"LB", "Lebanon"},
        {"LC", "Saint Lucia"},
        {"LI", "Liechtenstein"},
        {"LK", "Sri Lanka"},
        {"LR", "Liberia"},
        {"LS", "Lesotho"},
        {"LT", "Lithuania"},
        {"LU", "Luxembourg"},
        {"LV", "Latvia"},
        {"LY", "Libya"},
        {"MA", "Morocco"},
        {"MC", "Monaco"},
        {"MD", "Moldavia"},
        {"MG", "Madagascar"},
        {"MH", "Marshall Islands"},
        {"MK", "Macedonia"},
        {"ML", "Mali"},
        {"MM", "Myanmar"},
        {"MN", "Mongolia"},
        {"MO", "Macau"},
        {"MP", "Northern Mariana Islands"},
        {"MQ", "Martinique (French)"},
        {"MR", "Mauritania"},
        {"MS", "Montserrat"},
        {"MT", "Malta"},
        {"MU", "Mauritius"},
        {"MV", "Maldives"},
        {"MW", "Malawi"},
        {"MX", "Mexico"},
        {"MY", "Malaysia"},
        {"MZ", "Mozambique"},
        {"NA", "Namibia"},
        {"NC", "New Caledonia (French)"},
        {"NE", "Niger"},
        {"NF", "Norfolk Island"},
        {"NG", "Nigeria"},
        {"NI", "Nicaragua"},
        {"NL", "Netherlands"},
        {"NO", "Norway"},
        {"NP", "Nepal"},
        {"NR", "Nauru"},
        {"NT", "Neutral Zone"},
        {"NU", "Niue"},
        {"NZ", "New Zealand"},
        {"OM", "Oman"},
        {"PA", "Panama"},
        {"PE", "Peru"},
        {"PF", "Polynesia (French)"},
        {"PG", "Papua New Guinea"},
        {"PH", "Philippines"},
        {"PK", "Pakistan"},
        {"PL", "Poland"},
        {"PM", "Saint Pierre and Miquelon"},
        {"PN", "Pitcairn Island"},
        {"PR", "Puerto Rico"},
        {"PT", "Portugal"},
        {"PW", "Palau"},
        {"PY", "Paraguay"},
        {"QA", "Qatar"},
        {"RE", "Reunion (French)"},
        {"RO", "Romania"},
        {"RU", "Russian Federation"},
        {"RW", "Rwanda"},
        {"SA", "Saudi Arabia"},
        {"SB", "Solomon Islands"},
        {"SC", "Seychelles"},
        {"SD", "Sudan"},
        {"SE", "Sweden"},
        {"SG", "Singapore"},
        {"SH", "Saint Helena"},
        {"SI", "Slovenia"},
        {"SJ", "Svalbard and Jan Mayen Islands"},
        {"SK", "Slovak Republic"},
        {"SL", "Sierra Leone"},
        {"SM", "San Marino"},
        {"SN", "Senegal"},
        {"SO", "Somalia"},
        {"SR", "Suriname"},
        {"ST", "Saint Tome (Sao Tome) and Principe"},
        {"SU", "Former USSR"},
        {"SV", "El Salvador"},
        {"SY", "Syria"},
        {"SZ", "Swaziland"},
        {"TC", "Turks and Caicos Islands"},
        {"TD", "Chad"},
        {"TF", "French Southern Territories"},
        {"TG", "Togo"},
        {"TH", "Thailand"},
        {"TJ", "Tadjikistan"},
        {"TK", "Tokelau"},
        {"TM", "Turkmenistan"},
        {"TN", "Tunisia"},
        {"TO", "Tonga"},
        {"TP", "East Timor"},
        {"TR", "Turkey"},
        {"TT", "Trinidad and Tobago"},
        {"TV", "Tuvalu"},
        {"TW", "Taiwan"},
        {"TZ", "Tanzania"},
        {"UA", "Ukraine"},
        {"UG", "Uganda"},
        {"UK", "United Kingdom"},
        {"UM", "USA Minor Outlying Is."},
        {"US", "United States"},
        {"UY", "Uruguay"},
        {"UZ", "Uzbekistan"},
        {"VA", "Holy See (Vatican City State)"},
        {"VC", "Saint Vincent & Grenadines"},
        {"VE", "Venezuela"},
        {"VG", "Virgin Islands (British)"},
        {"VI", "Virgin Islands (USA)"},
        {"VN", "Vietnam"},
        {"VU", "Vanuatu"},
        {"WF", "Wallis and Futuna Islands"},
        {"WS", "Samoa"},
        {"YE", "Yemen"},
        {"YT", "Mayotte"},
        {"YU", "Yugoslavia"},
        {"ZA", "South Africa"},
        {"ZM", "Zambia"},
        {"ZR", "Zaire"},
        {"ZW", "Zimbabwe"},
        // Older region names.
        {"00", "Generic"},
        {"US", "USA"},
        {"US", "THIRD_PARTY_USA"},
        {"SE", "SWE"},
        {"AU", "AUS"},
        {"UK", "Britain"},
        {"CH", "Swiss_Alps"},
        {"DE", "DEU"},
        {"CA", "CAN"},
        {"CA", "THIRD_PARTY_CAN"},
        {"AU", "THIRD_PARTY_AU"},
        {"AU", "AU_3RD_PARTY"},
        {"UK", "THIRD_PARTY_UK"},
        {"UK", "GB"},
        {"AT", "AUT"},
        {"FR", "FRA"},
        {"NL", "NLD"},
        {"RU", "RSA"},
        {"JP", "JPN"},
        {"ES", "ESP"},
    };
    // The lambda is called on the spot and runs only when control first gets here; the language
    // lets one thread initialise a static local while others wait. The vector is const and is not
    // touched afterwards, so spans given out earlier stay valid. sources needs no capture because
    // it is static as well.
    static const auto rows = [] {
        std::vector<RegionCodeRow> built;
        // The final number of rows is known, so one allocation is enough and no finished row has
        // to be moved while the vector grows.
        built.reserve(std::size(sources));
        // Keeps the order of the source list, on which the precedence of country names over
        // aliases rests.
        for (const RegionSource& source : sources) built.push_back(MakeRegionRow(source));
        return built;
    }();
    // Becomes a span over the vector's elements; the rows themselves are not copied.
    return rows;
}

// Neither column is a plain key. Names repeat: "Spline" stands for both TK;SPL and SPLN, and
// "Fixed Track" for both SWT;FIXD and FIXD. The code lists overlap: "TX;ENV;GRND" holds the words
// of the TX;ENV row and of the TX row. Which name a list gets thus depends on the order of the
// rows and on how the caller chooses among several fits.
std::span<const CategoryNameRow> CategoryNameTable() {
    static const CategoryNameRow rows[] = {
        {"TMT", "Tintmill Template", 0},
        {"IND;ACTV", "Industry", 0},
        {"SWT;FIXD", "Fixed Track", 0},
        {"BD", "Building", 0},
        {"HT", "HTML", 0},
        {"PP", "People", 0},
        {"CMP;MESH", "Mesh", 0},
        {"CY", "Commodity", 0},
        {"RD", "Road", 0},
        {"RT", "Route", 0},
        {"RU", "Rule", 0},
        {"SC", "Scenario", 0},
        {"SQ", "Script", 0},
        {"SS", "Session", 0},
        {"TP", "Topology", 0},
        {"TX;ENV", "TextureEnv", 1},
        {"TX", "TextureNonEnv", 0},
        {"FA", "Fauna", 0},
        {"FL", "Flora", 0},
        {"TK", "Track", 0},
        {"TK;BRG", "Bridge", 1},
        {"TK;SPL", "Spline", 1},
        {"TK;TUN", "Tunnel", 1},
        {"TO", "Track Object", 0},
        {"VE", "Vehicle", 0},
        {"SD", "Sound", 0},
        {"DR", "Driver", 0},
        {"REGN", "Region", 0},
        {"SPLN", "Spline", 0},
        {"SY", "Scenery", 0},
        {"TR;CMP", "Train Component", 0},
        {"TR;CMP;ESPC", "Train Engine", 0},
        {"TR", "Train", 0},
        {"MS", "Miscellaneous", 0},
        {"FIXD", "Fixed Track", 0},
    };
    return rows;
}

// Coarser than the name table: it has no rows for bridges or tunnels, so of these rows a list such
// as "TK;BRG" fits only TK and the default. The default's empty code list fits everything under
// the rules of CategoryListMatches, so it has to stay last for a search that stops at the first
// fit. For the same reason TX;ENV stands ahead of TX.
std::span<const CategoryGroupRow> CategoryGroupTable() {
    static const CategoryGroupRow rows[] = {
        {"TMT", "tintmilltemplate", 0},
        {"BD", "building", 0},
        {"SQ", "script", 0},
        {"HT", "html", 0},
        {"PP", "people", 0},
        {"CMP;MESH", "mesh", 0},
        {"CY", "commodity", 0},
        {"RD", "road", 0},
        {"RT", "route", 0},
        {"RU", "rule", 0},
        {"SC", "scenario", 0},
        {"SS", "session", 0},
        {"TP", "topology", 0},
        {"TX;ENV", "textureenv", 0},
        {"TX", "texturenonenv", 0},
        {"TK", "track", 0},
        {"TO", "trackobjects", 0},
        {"VE", "vehicle", 0},
        {"SD", "sound", 0},
        {"FA", "fauna", 0},
        {"FL", "flora", 0},
        {"DR", "driver", 0},
        {"TR", "train", 0},
        {"SY", "scenery", 0},
        {"MS", "misc", 0},
        // Default for lists that no row above names.
        {"", "misc", -1},
    };
    return rows;
}

// ---- Lookups ----

Ryn::String GetCategoriesForCategoryClass(const char* kind, const char* classCode) {
    // Null and empty mean the same for both arguments. An empty kind leaves the kind open, but an
    // empty class code finds nothing, since no row has one. These are views of the caller's text,
    // which is enough because the comparison itself ignores case.
    const std::string_view wantedKind = kind ? kind : "";
    const std::string_view wantedClass = classCode ? classCode : "";
    for (const CategoryClassRow& row : CategoryClassTable()) {
        // The whole code has to agree: "xta" finds the XTA row and not XT, although XT stands
        // earlier.
        if (!EqualsIgnoreCase(row.classCode, wantedClass)) continue;
        // The kind fits if the row leaves it open, if the caller leaves it open, or if the two are
        // equal. For kind "spline" and class "sp" the SP row of track is passed over and the later
        // spline row gives "RD;SPLN". Kind "scenery" with class "FT" succeeds through the row's
        // empty kind.
        if (row.kind[0] == '\0' || wantedKind.empty() || EqualsIgnoreCase(row.kind, wantedKind)) return row.categories;
    }
    // Reached when the class code is unknown or stands only under other kinds, for example "XT"
    // with kind "scenery".
    return {};
}

Ryn::String GetCategoryForKindAndType(const char* kind, const char* type) {
    // Both texts are lowered once before the loop, since the table is in lower case and the
    // comparisons below are exact. The strings are kept in locals so that the pointer from c_str
    // stays valid for all the rows.
    const std::string wantedKind = LowerAscii(kind);
    // The type may itself be a list: lowering leaves ';' alone, so "Road;Tunnels" still counts as
    // two words.
    const std::string wantedType = LowerAscii(type);
    for (const KindTypeCategoryRow& row : KindTypeCategoryTable()) {
        // Unlike in the class lookup, the kind is required: a null or empty one equals no row and
        // ends in an empty result.
        if (row.kind.View() != wantedKind) continue;
        // The row holds the expression and the caller's type is the list searched, not the other
        // way round. For kind "bridge", type "rails" fails the rows from "road;tunnels" to "track"
        // and gets "TK" from its own, while an unlisted type such as "steel" falls through to the
        // empty expression and gets "SPLN;BRG".
        if (row.typeExpression.IsEmpty() || CategoryListMatches(row.typeExpression.c_str(), wantedType.c_str()))
            return row.categories;
    }
    // Means that the kind is not in the table: every kind listed there also has a row with an
    // empty type, which catches whatever its other rows leave.
    return {};
}
