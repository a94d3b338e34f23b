/*
 * Turns a syntax tree into text made of nested parentheses, with an operator or keyword first and
 * its operands after it. The walk keeps its own stack of pending items, each a literal text or a
 * node still to be written, so a deeply nested tree uses heap memory instead of call depth. Taking
 * a node off the stack queues its pieces in reading order, and flushing them reversed makes the
 * first piece the next one taken. Text reaches the output only when its item is popped, which
 * keeps parents, children and suffixes in the right order. Unknown kinds and codes become words
 * starting with a question mark, so they stay visible in the dump.
 */
#include "script/compiler/SyntaxDump.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace GSCompiler {

namespace {

// Indexed by type code, so the order must follow the TypeCode values. TypeName checks against a
// literal 14, the number of entries here; a new entry needs that bound raised too.
const char* const kTypeNames[] = {"void",   "bool",   "int",     "float",     "string",   "object", "void[]",
                                  "bool[]", "int[]",  "float[]", "string[]", "object[]", "?",      "null"};

// The operator code is the index into the table, so entries may not be reordered on their own. "+"
// and "-" each appear twice, under different codes, and look alike in the dump except for their
// operand count. A code outside the table gives "?op".
const char* OperatorText(int32_t code) {
    static const char* const kNames[] = {
        "post--", "post++", ".",  "+",  "-",  "!",  "~",  "pre--", "pre++", "range", "index", "cast",
        "*",      "/",      "%",  "+",  "-",  "<<", ">>", "<",     ">",     "<=",    ">=",    "==",
        "!=",     "&",      "^",  "|",  "and", "or", "=",  "size",  "isclass", "copy", "new"};
    return code >= 0 && code < static_cast<int32_t>(std::size(kNames)) ? kNames[code] : "?op";
}

// Indexed by statement kind in the same way; the bound follows the table's size.
const char* StatementText(int32_t kind) {
    static const char* const kNames[] = {"return", "break", "continue", "goto", "for",   "while", "switch",
                                         "if",     "default", "case",   "label", "block", "wait",  "on"};
    return kind >= 0 && kind < static_cast<int32_t>(std::size(kNames)) ? kNames[kind] : "?statement";
}

// Serves one dump: the output and the owned texts are never cleared, so a second Run would append
// to the first. The options are held by reference and must outlive the object.
class Dumper {
public:
    explicit Dumper(const DumpOptions& options) : options_(options) {}

    std::string Run(const SyntaxNode* first) {
        PushChain(first, true);
        while (!work_.empty()) {
            // Copied before the pop, because emitting pushes onto the same vector and a reference
            // into it would dangle.
            const Item item = work_.back();
            work_.pop_back();
            if (item.text) {
                out_ += item.text;
            } else if (item.chain) {
                EmitChain(item.node);
            } else {
                Emit(item.node);
            }
        }
        return out_;
    }

private:
    // A non-null text takes precedence and the node is then ignored. Otherwise the chain flag
    // decides whether the node stands for itself alone or for its following siblings as well.
    struct Item {
        const SyntaxNode* node;
        const char* text;
        bool chain;  // the node and the rest of its next chain
    };

    // Pieces of one node in order; pushed reversed onto the work stack.
    std::vector<Item> pieces_;

    void Text(const char* text) { pieces_.push_back(Item{nullptr, text, false}); }
    // For texts built on the fly. Items hold bare pointers, so the string has to live until its
    // item is popped, long after the emitting method has returned.
    void Owned(std::string text) {
        owned_.push_back(std::move(text));
        Text(owned_.back().c_str());
    }
    // A slot that may be empty is left out rather than shown as "_".
    void Optional(const SyntaxNode* node) {
        if (node) Child(node);
    }
    // Writes a separating space and then the slot's content, or "_" when it is empty, so later
    // operands keep their position. The item is marked as a chain because a slot may hold several
    // linked nodes: a, b, c come out as "[a b c]".
    void Child(const SyntaxNode* node) {
        Text(" ");
        if (node) {
            pieces_.push_back(Item{node, nullptr, true});
        } else {
            Text("_");
        }
    }
    // Reversal is needed because the work stack is last in, first out: pieces "(", x, ")" are
    // pushed as ")", x, "(". Clearing leaves the list empty for the next node.
    void Flush() {
        for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) work_.push_back(*it);
        pieces_.clear();
    }

    // Pushes straight onto the work stack, not through the pieces. At top level the nodes are
    // separated by line breaks and get no brackets; an empty tree is dumped as "_".
    void PushChain(const SyntaxNode* node, bool topLevel) {
        if (!node) {
            work_.push_back(Item{nullptr, "_", false});
            return;
        }
        // A chain of several nodes is shown as a list.
        if (!node->next) {
            work_.push_back(Item{node, nullptr, false});
            return;
        }
        std::vector<Item> items;
        if (!topLevel) items.push_back(Item{nullptr, "[", false});
        for (const SyntaxNode* n = node; n; n = n->next) {
            if (n != node) items.push_back(Item{nullptr, topLevel ? "\n" : " ", false});
            items.push_back(Item{n, nullptr, false});
        }
        if (!topLevel) items.push_back(Item{nullptr, "]", false});
        for (auto it = items.rbegin(); it != items.rend(); ++it) work_.push_back(*it);
    }

    void EmitChain(const SyntaxNode* node) { PushChain(node, false); }

    std::string Suffix(const SyntaxNode* node) const {
        std::string suffix;
        char buffer[32];
        if (options_.flags && node->flags) {
            std::snprintf(buffer, sizeof buffer, "{0x%x}", node->flags);
            suffix += buffer;
        }
        if (options_.lines) {
            std::snprintf(buffer, sizeof buffer, "@%d", node->line);
            suffix += buffer;
        }
        return suffix;
    }

    // An object type shows its class name when it has one, so an array of Foo reads "Foo[]";
    // without a name it falls back to the table's generic word.
    static std::string TypeName(const SyntaxNode* type) {
        const int32_t code = type->op;
        const SyntaxNode* name = type->ClassName();
        if ((code == TypeCode::Object || code == TypeCode::ObjectArray) && name && name->value.text) {
            return std::string(name->value.text) + (code == TypeCode::ObjectArray ? "[]" : "");
        }
        return code >= 0 && code < 14 ? kTypeNames[code] : "?type";
    }

    static std::string Quoted(const char* text) {
        std::string out = "\"";
        for (const char* p = text; *p; ++p) {
            // The unsigned conversion matters: where char is signed, a byte such as 0xE9 would be
            // negative and print as a long sign-extended hex number instead of "\xe9".
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\') {
                // Quotes and backslashes are escaped so that the end of the literal stays
                // unambiguous. Other bytes outside printable ASCII become two hex digits, a line
                // feed for instance "\x0a", which keeps a string on one line.
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

    // Expects a non-null node. The suffix is queued after the node's own pieces, so it lands
    // behind the closing parenthesis, and children carry suffixes of their own. Nothing is written
    // before the flush.
    void Emit(const SyntaxNode* node) {
        switch (node->nodeClass) {
        case NodeClass::Declaration: EmitDeclaration(node); break;
        case NodeClass::Statement: EmitStatement(node); break;
        case NodeClass::Expression: EmitExpression(node); break;
        default: Text("?node"); break;
        }
        Owned(Suffix(node));
        Flush();
    }

    void EmitDeclaration(const SyntaxNode* node) {
        switch (node->kind) {
        case DeclarationKind::Function:
        case DeclarationKind::Prototype:
            Text(node->kind == DeclarationKind::Function ? "(function" : "(prototype");
            Child(node->ReturnType());
            Child(node->FunctionName());
            Text(" (");
            for (const SyntaxNode* p = node->FirstParameter(); p; p = p->next) {
                if (p != node->FirstParameter()) Text(" ");
                // Queued without the chain flag, since this loop already walks the siblings; with
                // it, each parameter would print all those after it again. The other sibling loops
                // do the same.
                pieces_.push_back(Item{p, nullptr, false});
            }
            Text(")");
            // A prototype has no body piece at all, whereas a function with an empty body slot
            // shows "_".
            if (node->kind == DeclarationKind::Function) Child(node->Body());
            Text(")");
            break;
        case DeclarationKind::Include:
            Text("(include");
            Child(node->IncludeFile());
            Text(")");
            break;
        case DeclarationKind::Class:
            Text("(class");
            Child(node->ClassName());
            if (node->FirstBase()) {
                Text(" (isclass");
                for (const SyntaxNode* b = node->FirstBase(); b; b = b->next) {
                    Text(" ");
                    pieces_.push_back(Item{b, nullptr, false});
                }
                Text(")");
            }
            for (const SyntaxNode* m = node->FirstMember(); m; m = m->next) {
                Text(" ");
                pieces_.push_back(Item{m, nullptr, false});
            }
            Text(")");
            break;
        case DeclarationKind::VariableList:
            Text("(var");
            Child(node->VariableType());
            for (const SyntaxNode* d = node->FirstDeclarator(); d; d = d->next) {
                Text(" ");
                pieces_.push_back(Item{d, nullptr, false});
            }
            Text(")");
            break;
        case DeclarationKind::Declarator:
            // With an initialiser the pair is parenthesised, as in "(x 5)"; without one only the
            // bare name appears.
            if (node->Initialiser()) {
                Text("(");
                pieces_.push_back(Item{node->DeclaredName(), nullptr, false});
                Child(node->Initialiser());
                Text(")");
            } else if (node->DeclaredName()) {
                pieces_.push_back(Item{node->DeclaredName(), nullptr, false});
            }
            break;
        case DeclarationKind::Type:
            Owned(TypeName(node));
            break;
        case DeclarationKind::Parameter:
            Text("(");
            if (node->ParameterType()) pieces_.push_back(Item{node->ParameterType(), nullptr, false});
            Child(node->ParameterName());
            Text(")");
            break;
        case DeclarationKind::Name:
            Owned(node->value.text ? node->value.text : "?name");
            break;
        default:
            Text("?declaration");
            break;
        }
    }

    void EmitStatement(const SyntaxNode* node) {
        Text("(");
        Text(StatementText(node->kind));
        switch (node->kind) {
        // An absent value is dropped, so a plain return reads "(return)" and not "(return _)".
        case StatementKind::Return: Optional(node->ReturnValue()); break;
        case StatementKind::Goto:
        case StatementKind::Label: Optional(node->LabelName()); break;
        case StatementKind::Case: Optional(node->CaseValue()); break;
        case StatementKind::Wait: Optional(node->Body()); break;
        case StatementKind::For:
            // In the order they are written: initial, condition, step, body.
            Child(node->Initial());
            Child(node->Condition());
            Child(node->Step());
            Child(node->Body());
            break;
        case StatementKind::While:
            Child(node->Condition());
            Child(node->Body());
            break;
        case StatementKind::Switch:
            Child(node->SwitchValue());
            Child(node->Body());
            break;
        case StatementKind::If:
            Child(node->Condition());
            Child(node->Then());
            // Without an else branch the form has two operands; the then branch always keeps its
            // place, as "_" if empty.
            Optional(node->Else());
            break;
        case StatementKind::Compound:
            for (const SyntaxNode* s = node->FirstStatement(); s; s = s->next) {
                Text(" ");
                pieces_.push_back(Item{s, nullptr, false});
            }
            break;
        case StatementKind::On:
            Child(node->Major());
            Child(node->Minor());
            Optional(node->MessageVariable());
            break;
        default: break;
        }
        Text(")");
    }

    void EmitExpression(const SyntaxNode* node) {
        char buffer[64];
        switch (node->kind) {
        case ExpressionKind::Operator: {
            Text("(");
            Text(OperatorText(node->op));
            if (node->op == OperatorCode::Cast) {
                Child(node->CastType());
                Child(node->Operand());
            } else {
                // Range and new show all three slots, empty ones too; the rest
                // their one or two operands.
                const int children = node->op == OperatorCode::Range || node->op == OperatorCode::New ? 3
                                     : node->Child(1)                                                 ? 2
                                                                                                      : 1;
                for (int32_t i = 0; i < children; ++i) Child(node->Child(i));
            }
            Text(")");
            break;
        }
        case ExpressionKind::Constant:
            switch (node->op) {
            case ConstantType::Bool: Text(node->value.number ? "true" : "false"); break;
            case ConstantType::Int:
                std::snprintf(buffer, sizeof buffer, "%d", node->value.number);
                Owned(buffer);
                break;
            case ConstantType::Float: {
                float value;
                // The constant is stored as raw bits; copying them reinterprets the value without
                // breaking aliasing rules. Nine significant digits are enough to tell any two
                // floats apart, and 1.5 prints as "1.5f".
                std::memcpy(&value, &node->value.bits, sizeof value);
                std::snprintf(buffer, sizeof buffer, "%.9gf", value);
                Owned(buffer);
                break;
            }
            // Every constant type other than the three above is treated as text, with a null
            // pointer shown as an empty literal.
            default: Owned(Quoted(node->value.text ? node->value.text : "")); break;
            }
            break;
        case ExpressionKind::Identifier:
        case ExpressionKind::MemberName:
            Owned(node->value.text ? node->value.text : "?identifier");
            break;
        case ExpressionKind::Call:
            Text("(call");
            Child(node->Callee());
            for (const SyntaxNode* a = node->FirstArgument(); a; a = a->next) {
                Text(" ");
                pieces_.push_back(Item{a, nullptr, false});
            }
            Text(")");
            break;
        case ExpressionKind::Me: Text("me"); break;
        case ExpressionKind::Null: Text("null"); break;
        default: Text("?expression"); break;
        }
    }

    const DumpOptions& options_;
    std::vector<Item> work_;
    // A deque never moves its elements when it grows at the end. In a vector, growth would
    // relocate the strings, and short ones keep their characters inside the object, leaving queued
    // pointers dangling.
    std::deque<std::string> owned_;  // stable addresses for the texts on the work stack
    std::string out_;
};

}  // namespace

// Dumps the given node and its following siblings, one per line; null is accepted.
std::string DumpSyntax(const SyntaxNode* first, const DumpOptions& options) {
    Dumper dumper(options);
    return dumper.Run(first);
}

}  // namespace GSCompiler
