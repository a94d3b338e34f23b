// Text configuration files: a scanner of words, strings, brackets and line
// ends, and a recursive descent over blocks whose depth is capped, so the
// recursion is too.
#include "ryn/ConfigParser.h"

#include <charconv>
#include <vector>

#include "os/Assert.h"
#include "ryn/File.h"

namespace Ryn {
namespace {

enum class Token { kWord, kString, kOpenBlock, kCloseBlock, kOpenList, kCloseList, kLineEnd, kEnd, kBad };

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// A quote or '#' ends a word even without a space before it, so a"b" is a word and then a string.
bool EndsWord(char c) {
    return IsSpace(c) || c == '\n' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"' || c == '#';
}
// The unsigned cast keeps bytes from 0x80 up, as in UTF-8 text, from looking negative and being
// taken for control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n'; }

// Splits the text on demand, one token per call. It only views the input, which must outlive it,
// and the next word or string overwrites Text(), so a caller copies what it wants to keep.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // The next token; a word's or string's text in Text() (a string's
    // without its quotes and escapes).
    Token Next() {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
        // A comment stops short of its line end, which is then returned as a token and still ends
        // the entry before the comment.
        if (pos_ < text_.size() && text_[pos_] == '#') {
            while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        }
        // A line end counts once a token after it is read, so a fault found
        // at a line end or at the end of the text names the last line.
        if (pos_ >= text_.size()) return Token::kEnd;
        line_ += pendingLine_;
        pendingLine_ = 0;
        const char c = text_[pos_];
        switch (c) {
        case '\n':
            ++pos_;
            pendingLine_ = 1;
            return Token::kLineEnd;
        case '{': ++pos_; return Token::kOpenBlock;
        case '}': ++pos_; return Token::kCloseBlock;
        case '[': ++pos_; return Token::kOpenList;
        case ']': ++pos_; return Token::kCloseList;
        case '"': return String();
        // Each character EndsWord stops at is handled before this point, so a word has at least
        // one character. A new delimiter needs its own case above, or Word would return an empty
        // word without moving on and Entry would loop on it.
        default: return Word();
        }
    }

    const std::string& Text() const { return text; }
    int Line() const { return line_; }
    const char* Problem() const { return problem_; }

private:
    Token String() {
        ++pos_;
        text.clear();
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return Token::kString;
            if (c == '\n') break;
            if (c == '\\' && pos_ < text_.size() && text_[pos_] != '\n') c = text_[pos_++];
            // Tested after the escape is resolved, so a backslash does not let a control character
            // through.
            if (IsControl(c)) return Bad("a control character");
            text.push_back(c);
        }
        return Bad("a string without its closing quote");
    }

    Token Word() {
        const size_t start = pos_;
        while (pos_ < text_.size() && !EndsWord(text_[pos_])) {
            if (IsControl(text_[pos_])) return Bad("a control character");
            ++pos_;
        }
        text.assign(text_.substr(start, pos_ - start));
        return Token::kWord;
    }

    Token Bad(const char* problem) {
        problem_ = problem;
        return Token::kBad;
    }

    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
    int pendingLine_ = 0;
    // The text of the last word or string, unlike text_, which is the whole input.
    std::string text;
    const char* problem_ = "";
};

// Entries and Entry call each other once per level of nesting. Each block's entries gather in a
// local vector and go into the tree only when the block closes; deeper blocks store theirs in the
// meantime, and this keeps siblings side by side. The token `t` is handed back up so that a '}'
// read by an inner entry can close the block around it.
class Descent {
public:
    Descent(Scanner& scanner, ConfigTree& tree) : scanner_(scanner), tree_(tree) {}

    // The version line, then the root's entries up to the end of the text.
    bool File(float& version) {
        Token t = SkipLineEnds();
        if (t != Token::kWord || scanner_.Text() != "version") return Error("the file must begin with \"version\"");
        t = scanner_.Next();
        if (t != Token::kWord || !Number(scanner_.Text(), version)) return Error("\"version\" wants a number");
        t = scanner_.Next();
        if (t != Token::kLineEnd && t != Token::kEnd) return Error("\"version\" takes one number");
        std::vector<ConfigData> block;
        // When the version line ended the text, the scanner just reports the end again, and the
        // root gets no children.
        if (!Entries(0, block, t)) return false;
        // Entries stops alike at a '}' and at the end of the text; at the top level no block is
        // open, so only the end is right.
        if (t == Token::kCloseBlock) return Error("a '}' without its '{'");
        tree_.SetRoot(tree_.AddBlock(block), static_cast<uint32_t>(block.size()));
        return true;
    }

    int Line() const { return scanner_.Line(); }
    const std::string& Message() const { return message_; }

private:
    // Entries up to a '}' or the end of the text, which `t` holds after.
    bool Entries(int depth, std::vector<ConfigData>& block, Token& t) {
        for (;;) {
            t = SkipLineEnds();
            if (t == Token::kEnd || t == Token::kCloseBlock) return true;
            if (t == Token::kBad) return Error(scanner_.Problem());
            if (t != Token::kWord) return Error("an entry must begin with its key");
            if (!Entry(depth, block, t)) return false;
            // The entry may have read the '}' of this block itself, as b does in "a { b 1 }".
            // Reading on would lose it.
            if (t == Token::kEnd || t == Token::kCloseBlock) return true;
        }
    }

    // One entry from its key on; `t` holds what ended it: a line end, a '}'
    // or the end.
    bool Entry(int depth, std::vector<ConfigData>& block, Token& t) {
        // Copied at once, because scanning the first value replaces the scanner's text.
        const ConfigTree::Text key = tree_.AddText(scanner_.Text());
        const auto line = static_cast<uint32_t>(scanner_.Line());
        const uint32_t firstValue = tree_.ValueCount();
        bool inList = false;
        // Brackets leave no trace in the tree; they only let values run over several lines. "k 1
        // [2 3] 4" gives k four values. Outside a list a line end leaves the loop.
        for (;;) {
            t = scanner_.Next();
            if (t == Token::kWord || t == Token::kString) {
                tree_.AddValue(tree_.AddText(scanner_.Text()));
            } else if (t == Token::kOpenList) {
                if (inList) return Error("'[' inside a list");
                inList = true;
            } else if (t == Token::kCloseList) {
                if (!inList) return Error("a ']' without its '['");
                inList = false;
            } else if (t == Token::kLineEnd && inList) {
                continue;
            } else {
                break;
            }
        }
        if (inList) return t == Token::kBad ? Error(scanner_.Problem()) : Error("a list without its ']'");
        // Counted before any child is parsed, as the children add their own values to the same
        // array.
        const uint32_t valueCount = tree_.ValueCount() - firstValue;
        uint32_t firstChild = 0, childCount = 0;
        // The '{' must stand on the key's line or after a list's ']'. On a line of its own it
        // comes after the entry has ended and is refused as an entry without a key.
        if (t == Token::kOpenBlock) {
            // Entries at the top have depth 0 and their blocks depth 1, so kMaxDepth nested blocks
            // pass and one more fails before the recursion goes deeper.
            if (depth + 1 > ConfigParser::kMaxDepth) return Error("blocks nested too deep");
            std::vector<ConfigData> children;
            if (!Entries(depth + 1, children, t)) return false;
            if (t != Token::kCloseBlock) return Error("a block without its '}'");
            firstChild = tree_.AddBlock(children);
            childCount = static_cast<uint32_t>(children.size());
            // What follows the '}' ends this entry. In "a { b { c 1 } }" the first '}' ends c and
            // closes b's block; the second is read here, ends b and closes a's block.
            t = scanner_.Next();
        }
        if (t == Token::kBad) return Error(scanner_.Problem());
        // Only an entry with a block can fail here, as in "a { } b"; without one, the loop above
        // has already left a valid end or a bad token.
        if (t != Token::kLineEnd && t != Token::kEnd && t != Token::kCloseBlock) {
            return Error("an entry must end with its line");
        }
        block.push_back(ConfigTree::MakeEntry(key, firstValue, valueCount, firstChild, childCount, line));
        return true;
    }

    // Blank lines and lines holding only a comment vanish here. A bad token is passed on for the
    // caller to report.
    Token SkipLineEnds() {
        Token t;
        do t = scanner_.Next();
        while (t == Token::kLineEnd);
        return t;
    }

    static bool Number(const std::string& text, float& out) {
        const char* end = text.data() + text.size();
        const auto r = std::from_chars(text.data(), end, out, std::chars_format::general);
        return !text.empty() && r.ec == std::errc() && r.ptr == end;
    }

    // Returns false so that callers can return it directly. They pass a failure up without setting
    // another message, so the first one found is the one reported.
    bool Error(const char* message) {
        message_ = message;
        return false;
    }

    Scanner& scanner_;
    ConfigTree& tree_;
    std::string message_;
};

}  // namespace

// Drops whatever was half built, so a failed parse leaves no tree or version behind, not even
// those of an earlier success. The result is returned for the caller to pass on.
int ConfigParser::Fail(int result, std::string message) {
    tree_.Clear();
    ok_ = false;
    version_ = 0.0f;
    error_ = std::move(message);
    return result;
}

int ConfigParser::Parse(const char* path) {
    File file;
    if (file.Open(path, File::kRead | File::kRegularOnly) != 0) return Fail(kFileFailed, "cannot be opened");
    return Parse(file);
}

int ConfigParser::Parse(File& file) {
    if (!file.IsOpen()) return Fail(kFileFailed, "cannot be opened");
    // Seeking to the end and back measures the file and makes the read start at its beginning,
    // wherever the caller had left it.
    if (file.Seek(0, 2) != 0) return Fail(kFileFailed, "cannot be read");
    const int64_t size = file.Tell();
    if (size < 0 || file.Seek(0, 0) != 0) return Fail(kFileFailed, "cannot be read");
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxFileBytes) return Fail(kFileFailed, "larger than " + std::to_string(kMaxFileBytes) + " bytes");
    std::string text(static_cast<size_t>(size), '\0');
    if (file.Read(text.data(), static_cast<uint32_t>(size)) != static_cast<uint32_t>(size)) {
        return Fail(kFileFailed, "cannot be read");
    }
    file.Close();
    return ParseText(text);
}

int ConfigParser::ParseText(std::string_view text) {
    tree_.Clear();
    ok_ = false;
    // Checked again because text can be given here directly, without a file.
    if (text.size() > kMaxFileBytes) return Fail(kFileFailed, "larger than " + std::to_string(kMaxFileBytes) + " bytes");
    // The scanner views `text` while the tree copies what it keeps, so the caller may free the
    // text once this returns.
    Scanner scanner(text);
    Descent descent(scanner, tree_);
    float version = 0.0f;
    if (!descent.File(version)) {
        return Fail(kMalformed, "line " + std::to_string(descent.Line()) + ": " + descent.Message());
    }
    // Holds even for a file with nothing but its version line, as SetRoot adds an entry whatever
    // the child count.
    KORVEX_ASSERT(tree_.GetRoot() != nullptr);
    version_ = version;
    ok_ = true;
    error_.clear();
    return kOk;
}

}  // namespace Ryn
